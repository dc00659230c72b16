// Damaged, truncated and hostile saves: each is refused with its error or
// the damaged-save box and the command's result, and nothing changes
// (variables, layers, slots); also in little address space, where a layer's
// pixels cannot be had and sizes the bytes cannot give must not be asked for.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "core/codecs.h"
#include "core/errors.h"
#include "core/globals.h"
#include "core/tree.h"
#include "gamedata/saves.h"
#include "layer/layer.h"
#include "save_game.h"
#include "script/variables.h"
#include "snapshot.h"

using namespace savefile;

namespace {

const char* kVars =
    "var 1000 int global as x\n"
    "var 1001 int global dims 2 3 as arr\n"
    "var 1002 float global dims 2 as f\n"
    "var 1003 text global dims 2 as t\n";

// Variables of the fixture hold values, the layer a 2 x 2 image.
void Populate() {
  SetVarElementNumber(1000, 0, 11);
  for (int i = 0; i < 6; ++i) SetVarElementNumber(1001, i, i + 100);
  SetVarElementFloat(1002, 1, 0.5);
  SetStringElement(1003, 0, "keep", 4);
  LayerRecord* r = CreateBlankLayerImage("W0/pic", 2, 2, 3, 0);
  for (int i = 0; i < 16; ++i) r->pixels[i] = static_cast<uint8_t>(i + 1);
  TreeNode* pic = FindTreeNode(g_layerRoot, "W0/pic", 0);
  (void)pic;
}

GameSnapshot SnapshotWithoutAfter() {
  GameSnapshot s = TakeSnapshot();
  if (s.variables.size() > 1999) s.variables.erase(s.variables.begin() + 1999);
  return s;
}

Bytes OneRecord(const Bytes& entry, uint32_t d = 1) { return Compose({{d, entry}}); }

Bytes SetU32(Bytes b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
  return b;
}

// A variable payload whose header fields are given one by one.
Bytes RawPayload(uint32_t type, std::vector<uint32_t> dims, uint32_t dataBytes, const Bytes& data) {
  Bytes b;
  PutU32(b, type);
  PutU32(b, static_cast<uint32_t>(dims.size()));
  for (uint32_t d : dims) PutU32(b, d);
  PutU32(b, dataBytes);
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

struct BadCase {
  const char* name;
  Bytes file;            // written as bad.sd (empty: none)
  std::string load;      // the load statement
  uint32_t error;        // the numbered error, 0 for none
  bool damagedBox;       // the damaged-save box was shown
  std::string box = "";  // another box's text (prefix)
};

constexpr const char* kWidthBox = "\x82\x62\x82\x66";  // ＣＧ...

// A fatal report sets the quit flag, which stops the task at once whatever
// the command returned. While this lives, each report is recorded as before
// and the flag cleared again, so the task's own flow shows the command's
// result: after 0 it goes on in the same frame, -1 ends its turn.
struct ResultShown {
  ResultShown() {
    recorder = g_errorObserver;
    g_errorObserver = Observe;
  }
  ~ResultShown() { g_errorObserver = recorder; }
  ResultShown(const ResultShown&) = delete;
  ResultShown& operator=(const ResultShown&) = delete;
  static void Observe(uint32_t number, uint8_t fatal, const char* message) {
    if (recorder) recorder(number, fatal, message);
    g_quit.store(0);
  }
  static inline void (*recorder)(uint32_t, uint8_t, const char*) = nullptr;
};

// The bytes of address space the process has mapped.
uint64_t MappedBytes() {
  uint64_t pages = 0;
  if (FILE* f = fopen("/proc/self/statm", "r")) {
    if (fscanf(f, "%" SCNu64, &pages) != 1) pages = 0;
    fclose(f);
  }
  return pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

// Runs one frame of the game with the address space limited to what is
// mapped now plus `room` bytes. False when the limit cannot be set.
bool RunWithinRoom(SaveGame& g, uint64_t room) {
  rlimit old{};
  getrlimit(RLIMIT_AS, &old);
  rlimit tight = old;
  const uint64_t mapped = MappedBytes();
  tight.rlim_cur = mapped + room;
  if (mapped == 0 || tight.rlim_cur > old.rlim_max || setrlimit(RLIMIT_AS, &tight) != 0) return false;
  g.Run(1);
  setrlimit(RLIMIT_AS, &old);
  return true;
}

// Loads a 4096 x 4096 layer entry with room for its 64 MB decompressed
// payload and 32 MB to spare: the payload fits, the layer's new pixel block
// beside it does not. The exit status is 0 when the load reported 104030,
// returned -1 and changed nothing; otherwise what differed goes to stderr.
int LoadLayerWithoutRoomForItsPixels() {
  constexpr int32_t kSide = 4096;
  constexpr uint64_t kPixelBytes = static_cast<uint64_t>(kSide) * 4 * kSide;
  std::string wrong;
  {
    SaveEnv env;
    env.Write("big.sd", Compose({{1, LargeLayerEntry(kSide, kSide)}}));
    SaveGame g(kVars, "  loaddata file=\"big\", dno=1, layer=\"pic\"\n");
    ResultShown shown;
    Populate();
    const GameSnapshot before = SnapshotWithoutAfter();
    if (!RunWithinRoom(g, kPixelBytes + (32u << 20))) {
      fprintf(stderr, "the address space cannot be limited\n");
      return 2;
    }
    if (g.Errors() != std::vector<uint32_t>{104030}) wrong += "errors " + ::testing::PrintToString(g.Errors()) + "; ";
    if (!g.Boxes().empty()) wrong += "a box: " + g.Boxes()[0] + "; ";
    if (g.Finished()) wrong += "the command returned 0; ";
    if (SnapshotWithoutAfter() != before) wrong += "the game changed; ";
  }
  TearDownGameState();
  if (!wrong.empty()) fprintf(stderr, "%s\n", wrong.c_str());
  return wrong.empty() ? 0 : 1;
}

// Entries whose sizes claim gigabytes the file's bytes cannot give, or more
// than an entry of their kind may hold, each loaded with 64 MB of room: each
// is refused as damage before anything of that size is asked for (asking
// would fail there and show the out-of-memory box instead), and changes
// nothing. Exit status and stderr as above.
int LoadHostileSizesWithinLittleRoom() {
  const Bytes goodInt = VariableEntry(1000, IntPayload({5}, {}));
  const Bytes lyingGroup = Entry(2, 0, SetU32(VariableEntry(1000, IntPayload({1}, {})), 8, 0x80000000u), 0);
  const Bytes dump = SlotDumpEntry({Compose({{1, goodInt}})});
  // Snappy streams of 4 KB whose own length words state 4 GB, the header
  // agreeing: only the stream's bytes can tell that it lies.
  const Bytes lie = SnappyStating(0xFFFFFFF0u, 4096);
  const Bytes stating4G = Entry(0, 1000, lie, 0xFFFFFFF0u);
  const Bytes memberStating4G = Entry(0, 1000, lie, 0xFFFFFFF0u);
  // 100 MB of zeros deflate to about 100 KB: within deflate's ratio, but
  // beyond what a variable entry may hold (40,000,000 bytes of data).
  const Bytes deflated100M = Deflate(Bytes(100u << 20, 0), 9);
  uint8_t snappyDump = 1, deflateVariables = 0;
  const struct {
    const char* name;
    Bytes file;
    const char* load;
    const char* box;     // expected box: null for the damaged-save box
    bool goesOn;         // the command returns 0: a dump's load, whatever the dump gives
    uint8_t* codec = nullptr;  // a codec switch set to `setting` for the case
    uint8_t setting = 0;
  } cases[] = {
      {"packed size of 4 GB", Compose({{1, SetU32(goodInt, 4, 0xFFFFFF00u)}}), "dno=1, var=x", nullptr, false},
      {"snappy entry claiming 2 GB", Compose({{1, SetU32(goodInt, 8, 0x80000000u)}}), "dno=1, var=x", nullptr, false},
      {"snappy stream stating 4 GB", Compose({{1, stating4G}}), "dno=1, var=x", nullptr, false},
      {"group member claiming 2 GB", Compose({{1, lyingGroup}}), "dno=1", nullptr, false},
      {"group member's stream stating 4 GB", Compose({{1, Entry(2, 0, memberStating4G, 0)}}), "dno=1", nullptr, false},
      {"deflate entry claiming 4 GB",
       Compose({{1, Entry(1, 0, Deflate(LayerPayload(1, 1, {1, 2, 3, 4}), 9), 0xFFFFFF00u)}}),
       "dno=1, layer=\"pic\"", nullptr, false},
      {"deflated variable of 100 MB", Compose({{1, Entry(0, 1000, deflated100M, 100u << 20)}}), "dno=1, var=x",
       nullptr, false, &g_saveUseSnp, deflateVariables},
      {"dumped slot of 4 GB", Compose({{1024, SetU32(dump, 12, 0xFFFFFF00u)}}), "dno=1024", nullptr, true},
      {"dumped slot packed in 4 GB", Compose({{1024, SetU32(dump, 16, 0xFFFFFF00u)}}), "dno=1024", nullptr, true},
      {"dumped slot's snappy stream stating 4 GB", Compose({{1024, SlotDumpOf(0xFFFFFFF0u, lie)}}), "dno=1024", nullptr,
       true, &g_slotDumpUseSnp, snappyDump},
  };
  std::string wrong;
  for (const auto& c : cases) {
    std::string what;
    const uint8_t was = c.codec ? *c.codec : 0;
    if (c.codec) *c.codec = c.setting;
    {
      SaveEnv env;
      env.Write("huge.sd", c.file);
      SaveGame g(kVars, std::string("  loaddata file=\"huge\", ") + c.load + "\n");
      ResultShown shown;
      Populate();
      g_memorySlots[0].buffer.assign(64, 0xA0);
      g_memorySlots[0].length = 64;
      const GameSnapshot before = SnapshotWithoutAfter();
      if (!RunWithinRoom(g, 64u << 20)) {
        fprintf(stderr, "the address space cannot be limited\n");
        return 2;
      }
      const std::vector<std::string> boxes = g.Boxes();
      if (!g.Errors().empty()) what += "errors " + ::testing::PrintToString(g.Errors()) + "; ";
      if (boxes.size() != 1 || (c.box ? boxes[0] != c.box : boxes[0].rfind(DamagedBoxHead(), 0) != 0))
        what += "boxes " + ::testing::PrintToString(boxes) + "; ";
      if (g.Finished() != c.goesOn) what += "the command's result; ";
      if (SnapshotWithoutAfter() != before) what += "the game changed; ";
    }
    if (c.codec) *c.codec = was;
    TearDownGameState();
    if (!what.empty()) wrong += std::string(c.name) + ": " + what + "\n";
  }
  if (!wrong.empty()) fprintf(stderr, "%s", wrong.c_str());
  return wrong.empty() ? 0 : 1;
}

// Runs `body` in a run of this program of its own, so that a limit on the
// address space ends with it; AddressSanitizer there gives a failed
// allocation back to the caller instead of stopping the program, as the C
// library does. Expects exit status 0.
void ExpectCleanRunOfItsOwn(int (*body)()) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const char* was = getenv("ASAN_OPTIONS");
  const std::string options = was ? was : "";
  setenv("ASAN_OPTIONS", (options + ":allocator_may_return_null=1").c_str(), 1);
  EXPECT_EXIT(_exit(body()), ::testing::ExitedWithCode(0), "");
  if (was) {
    setenv("ASAN_OPTIONS", options.c_str(), 1);
  } else {
    unsetenv("ASAN_OPTIONS");
  }
}

}  // namespace

TEST(SaveBadInput, EveryRefusalChangesNothing) {
  const Bytes goodInt = VariableEntry(1000, IntPayload({5}, {}));
  const Bytes layer1x1 = LayerEntry(LayerPayload(1, 1, {1, 2, 3, 4}));
  Bytes group = [] {
    Bytes b = VariableEntry(1000, IntPayload({1}, {}));
    Bytes c = VariableEntry(1001, IntPayload({1, 2}, {2}));  // one dimension of two: refused after the first member
    b.insert(b.end(), c.begin(), c.end());
    return Entry(2, 0, b, 0);
  }();
  Bytes groupOverrun = [] {
    Bytes b = VariableEntry(1000, IntPayload({1}, {}));
    b = SetU32(b, 4, static_cast<uint32_t>(b.size()));  // its packed size runs past the group
    return Entry(2, 0, b, 0);
  }();
  Bytes groupUnknown = Entry(2, 0, VariableEntry(5000, IntPayload({1}, {})), 0);
  const Bytes good = OneRecord(goodInt);
  Bytes shortFile(good.begin(), good.begin() + 2000);
  Bytes truncated(good.begin(), good.end() - 3);
  const uint32_t size = static_cast<uint32_t>(good.size());

  const BadCase cases[] = {
      {"missing file", {}, "loaddata file=\"none\", dno=1, var=x", 102100, false},
      {"no record", good, "loaddata file=\"bad\", dno=2, var=x", 102110, false},
      {"name with a folder", good, "loaddata file=\"a/bad\", dno=1, var=x", 102150, false},
      {"name of 33 bytes", good, "loaddata file=\"abcdefghijabcdefghijabcdefghijabc\", dno=1, var=x", 102160, false},
      {"missing layer", OneRecord(layer1x1), "loaddata file=\"bad\", dno=1, layer=\"nolayer\"", 101250, false},
      {"int into text", good, "loaddata file=\"bad\", dno=1, var=t[0]", 102120, false},
      {"type 7", OneRecord(VariableEntry(1000, RawPayload(7, {}, 8, Bytes(8, 0)))),
       "loaddata file=\"bad\", dno=1, var=x", 900000, false},
      {"nine dimensions", OneRecord(VariableEntry(1000, RawPayload(1, {1, 1, 1, 1, 1, 1, 1, 1, 1}, 8, Bytes(8, 0)))),
       "loaddata file=\"bad\", dno=1, var=@x", 900000, false},
      {"group member without a record", OneRecord(groupUnknown), "loaddata file=\"bad\", dno=1", 900000, false},
      {"layer too wide", OneRecord(LayerEntry(LayerPayload(8193, 1, Bytes(8193 * 4, 9)))),
       "loaddata file=\"bad\", dno=1, layer=\"pic\"", 100010, false, kWidthBox},
      {"bad magic", SetU32(good, 0, 0x44535443), "loaddata file=\"bad\", dno=1, var=x", 108030, false},
      {"bad version", SetU32(good, 4, 479), "loaddata file=\"bad\", dno=1, var=x", 108040, false},
      {"layer without a layer argument", OneRecord(layer1x1), "loaddata file=\"bad\", dno=1, var=x", 108050, false},
      {"data above 40,000,000", OneRecord(VariableEntry(1000, RawPayload(1, {}, 40000001, Bytes(8, 0)))),
       "loaddata file=\"bad\", dno=1, var=x", 108070, false},
      {"whole into an element", OneRecord(VariableEntry(1001, IntPayload({1, 2, 3, 4, 5, 6}, {2, 3}))),
       "loaddata file=\"bad\", dno=1, var=arr[0][0]", 108080, false},
      {"dimensions differ", OneRecord(VariableEntry(1001, IntPayload({1, 2, 3, 4, 5, 6}, {3, 2}))),
       "loaddata file=\"bad\", dno=1, var=@arr", 108090, false},
      {"variable into a layer", good, "loaddata file=\"bad\", dno=1, layer=\"pic\"", 108100, false},
      {"block size 1679", OneRecord(LayerEntry(SetU32(LayerPayload(1, 1, {1, 2, 3, 4}), 0, 1679))),
       "loaddata file=\"bad\", dno=1, layer=\"pic\"", 108110, false},
      {"file shorter than its header", shortFile, "loaddata file=\"bad\", dno=1, var=x", 0, true},
      {"table offset past the end", SetU32(good, 16, size + 100), "loaddata file=\"bad\", dno=1, var=x", 0, true},
      {"record header past the end", SetU32(good, 16, size - 6), "loaddata file=\"bad\", dno=1, var=x", 0, true},
      {"packed bytes past the end", truncated, "loaddata file=\"bad\", dno=1, var=x", 0, true},
      {"sub-entry past the group", OneRecord(groupOverrun), "loaddata file=\"bad\", dno=1", 0, true},
      {"unpacked size that lies", OneRecord(SetU32(goodInt, 8, 1 << 30)), "loaddata file=\"bad\", dno=1, var=x", 0,
       true},
      {"decompressed length that differs",
       OneRecord(Entry(1, 0, Deflate(LayerPayload(1, 1, {1, 2, 3, 4}), 9), 1692 + 8)),
       "loaddata file=\"bad\", dno=1, layer=\"pic\"", 0, true},
      {"data bytes not count x 8", OneRecord(VariableEntry(1001, RawPayload(1, {2, 3}, 40, Bytes(40, 1)))),
       "loaddata file=\"bad\", dno=1, var=@arr", 0, true},
      {"element data of 16 bytes", OneRecord(VariableEntry(1000, RawPayload(1, {}, 16, Bytes(16, 1)))),
       "loaddata file=\"bad\", dno=1, var=x", 0, true},
      {"text length past the payload",
       OneRecord(VariableEntry(1003, RawPayload(3, {2}, 12, {2, 0, 0, 0, 'a', 'b', 200, 0, 0, 0, 'c', 'd'}))),
       "loaddata file=\"bad\", dno=1, var=@t", 0, true},
      {"text above 4096 bytes",
       OneRecord(VariableEntry(1003, TextPayload({std::string(4097, 'a')}, {}))),
       "loaddata file=\"bad\", dno=1, var=t[1]", 0, true},
      {"a group refused at its second member", OneRecord(group), "loaddata file=\"bad\", dno=1", 108080, false},
      {"layer of width -1", OneRecord(LayerEntry(LayerPayload(-1, 1, {}))),
       "loaddata file=\"bad\", dno=1, layer=\"pic\"", 0, true},
      {"layer of width 0 with pixels", OneRecord(LayerEntry(LayerPayload(0, 1, {1, 2, 3, 4}))),
       "loaddata file=\"bad\", dno=1, layer=\"pic\"", 0, true},
      {"never-written slot", {}, "loaddata slot=4, dno=1, var=x", 102110, false},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.name);
    SaveEnv env;
    if (!c.file.empty()) env.Write("bad.sd", c.file);
    {
      SaveGame g(kVars, "  " + c.load + "\n");
      ResultShown shown;
      Populate();
      const GameSnapshot before = SnapshotWithoutAfter();
      ASSERT_TRUE(g.Run(1));
      EXPECT_EQ(SnapshotWithoutAfter(), before);
      // Every refusal ends the task's turn (-1), except a data number without
      // a record (102110), after which the task goes on in the same frame.
      EXPECT_EQ(g.Finished(), c.error == 102110) << "the command's result";
      if (c.error) {
        ASSERT_FALSE(g.Errors().empty());
        EXPECT_EQ(g.Errors()[0], c.error) << ::testing::PrintToString(g.Errors());
      } else {
        EXPECT_TRUE(g.Errors().empty()) << ::testing::PrintToString(g.Errors());
      }
      const std::vector<std::string> boxes = g.Boxes();
      if (c.damagedBox) {
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].rfind(DamagedBoxHead(), 0), 0u) << boxes[0];
        EXPECT_NE(boxes[0].find("bad.sd]"), std::string::npos) << boxes[0];
      } else if (!c.box.empty()) {
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].rfind(c.box, 0), 0u) << boxes[0];
      } else {
        EXPECT_TRUE(boxes.empty()) << boxes[0];
      }
    }
    TearDownGameState();
  }
}

TEST(SaveBadInput, SlotsThatHoldNoRecordOrTooFewBytes) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    uint32_t error;
    bool damagedBox;
  } cases[] = {
      {"emptied by a dump",
       [] {
         g_memorySlots[4].buffer.assign(5000, 0x11);
         g_memorySlots[4].length = 0;
       },
       102110, false},
      {"image shorter than its table",
       [] {
         Bytes image = Compose({{1, VariableEntry(1000, IntPayload({5}, {}))}});
         g_memorySlots[4].buffer = image;
         g_memorySlots[4].length = 100;
       },
       0, true},
      {"record past the image's end",
       [] {
         Bytes image = Compose({{1, VariableEntry(1000, IntPayload({5}, {}))}});
         g_memorySlots[4].buffer = image;
         g_memorySlots[4].length = static_cast<uint32_t>(image.size() - 2);
       },
       0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SaveEnv env;
    {
      SaveGame g(kVars, "  loaddata slot=4, dno=1, var=x\n");
      ResultShown shown;
      Populate();
      c.prepare();
      const GameSnapshot before = SnapshotWithoutAfter();
      ASSERT_TRUE(g.Run(1));
      EXPECT_EQ(SnapshotWithoutAfter(), before);
      EXPECT_EQ(g.Finished(), c.error == 102110) << "the command's result";
      if (c.error) {
        EXPECT_EQ(g.Errors(), std::vector<uint32_t>{c.error});
      } else {
        EXPECT_TRUE(g.Errors().empty()) << ::testing::PrintToString(g.Errors());
      }
      ASSERT_EQ(g.Boxes().size(), c.damagedBox ? 1u : 0u);
      if (c.damagedBox) {
        EXPECT_EQ(g.Boxes()[0].rfind(DamagedBoxHead() + "(mem)]", 0), 0u);
      }
    }
    TearDownGameState();
  }
}

TEST(SaveBadInput, ADamagedDumpRestoresTheSlotsBeforeItOnly) {
  // Slots 0 to 2 are saved; slot 1's image in the dump is damaged (or the
  // dump is cut inside slot 2).
  const Bytes images[3] = {Compose({{1, VariableEntry(1000, IntPayload({10}, {}))}}),
                           Compose({{1, VariableEntry(1000, IntPayload({20}, {}))}}),
                           Compose({{1, VariableEntry(1000, IntPayload({30}, {}))}})};
  const Bytes dump = Compose({{1024, SlotDumpEntry({images[0], images[1], images[2]})}});
  // The offset of slot 1's packed bytes: header 4112 + word 4 + entry header
  // 12 + slot 0's record.
  const size_t slot0 = 4112 + 4 + 12;
  const uint32_t packed0 = U32(dump, slot0 + 4);
  const size_t slot1Data = slot0 + 8 + packed0 + 8;
  Bytes damaged = dump;
  damaged[slot1Data + 2] ^= 0xFF;
  damaged[slot1Data + 3] ^= 0xFF;
  const uint32_t packed1 = U32(dump, slot1Data - 4);
  Bytes cut(dump.begin(), dump.begin() + static_cast<long>(slot1Data + packed1 + 8 + 5));
  cut = SetU32(cut, 4112 - 4, 0);  // the table entry of 1024 still names the record
  cut = SetU32(cut, 16 + 4 * 1023, 4112);
  struct Case {
    const char* name;
    Bytes file;
    int restored;  // slots that hold the dump's image afterwards
    bool damagedBox;
  } cases[] = {{"damaged slot 1", damaged, 1, false}, {"dump cut in slot 2", cut, 2, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SaveEnv env;
    env.Write("dump.sd", c.file);
    {
      SaveGame g(kVars, "  loaddata file=\"dump\", dno=1024\n");
      for (int s = 0; s < 4; ++s) {
        g_memorySlots[s].buffer.assign(64, static_cast<uint8_t>(0xA0 + s));
        g_memorySlots[s].length = 64;
      }
      ASSERT_TRUE(g.Run(1));
      EXPECT_TRUE(g.Finished()) << "the command returns 0 whatever the dump gives";
      for (int s = 0; s < 3; ++s) {
        const MemorySlot& m = g_memorySlots[s];
        const Bytes now(m.buffer.begin(), m.buffer.begin() + m.length);
        if (s < c.restored) {
          EXPECT_EQ(now, images[s]) << s;
        } else {
          EXPECT_EQ(now, Bytes(64, static_cast<uint8_t>(0xA0 + s))) << s << ": kept its content";
        }
      }
      EXPECT_EQ(g_memorySlots[3].length, 64u) << "a slot after the failure keeps its content";
      ASSERT_EQ(g.Boxes().size(), 1u);
      EXPECT_NE(g.Boxes()[0].find("dump.sd]"), std::string::npos) << g.Boxes()[0];
      if (!c.damagedBox) {
        EXPECT_EQ(g.Boxes()[0].rfind("Load Error.", 0), 0u) << g.Boxes()[0];
        EXPECT_NE(g.Boxes()[0].find("DNO = 1024, slot 1"), std::string::npos) << g.Boxes()[0];
      }
    }
    TearDownGameState();
  }
}

TEST(SaveBadInput, ALayerWhosePixelsCannotBeAllocatedChangesNothing) {
  ExpectCleanRunOfItsOwn(LoadLayerWithoutRoomForItsPixels);
}

TEST(SaveBadInput, SizesTheBytesCannotGiveAreRefusedBeforeAnythingIsAllocated) {
  ExpectCleanRunOfItsOwn(LoadHostileSizesWithinLittleRoom);
}
