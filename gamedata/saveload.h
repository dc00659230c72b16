// Loading save data: one data number read back from a save file or a memory
// slot and restored into a variable, the variables of a group, a layer, or
// (data number 1024 from a file) the 500 memory slots.
//
// Every offset, count and size is checked against the bytes that are there
// before it is used, and a whole entry is decompressed and checked before
// anything is changed: a refused load leaves every variable, layer and slot
// as it was (the slot dump restores slot by slot up to a failure).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/fs.h"

struct TreeNode;

// Where the save bytes come from: an open file read at checked offsets, or
// a slot image of `size` bytes.
struct SaveSource {
  const PlatformFile* file = nullptr;
  const uint8_t* image = nullptr;
  uint64_t size = 0;
  const char* name = "";  // the file's path, or "(mem)"
  bool fromSlot = false;
  // Reads n bytes at offset; false when they are not all there.
  bool Read(uint64_t offset, void* out, uint64_t n) const;
};

// What the loaded entry goes into.
struct LoadTarget {
  bool varGiven = false;  // argument 3
  uint32_t var = 0;
  bool whole = false;
  int64_t element = 0;
  TreeNode* layer = nullptr;  // argument 4 resolved (null: not given)
  const char* layerPath = "";
  bool layerIsSet = false;
};

// Loads data number d (1 to 1024) from the source into the target: the
// command's result (0 or -1) after any report.
int32_t LoadSaveEntry(const SaveSource& source, uint32_t d, const LoadTarget& target, const char* commandName,
                      const char* dataNumberArgName);

// Restores the 500 memory slots from the dump entry at `offset` (its data
// number word) of the file: each slot's image is decompressed into a new
// buffer and installed only when it is complete; the first failure stops.
// A slot's packed bytes lie within the entry, and its length is no more
// than they can give. 0, or -1 after the box.
int32_t LoadMemorySlotDump(const SaveSource& source, uint64_t offset);

// Decompresses a payload into exactly `unpacked` bytes with the chosen
// codec: 0, or -1 after the codec's box naming the save and data number d
// (or the damaged-save box when `unpacked` is above `limit` or more than
// the packed bytes can give, both checked before anything is allocated, or
// when the packed bytes give another count).
int32_t UncompressEntry(const uint8_t* src, uint32_t packed, std::vector<uint8_t>& out, uint32_t unpacked,
                        uint64_t limit, bool snappy, const char* name, uint32_t d);

