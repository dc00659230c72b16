/*
 * Keeps every child window in one list of records guarded by a single mutex, and paints the shown
 * children into their parent's pixels. Each call that changes a record does so under g_childLock,
 * then releases the lock before asking the parent to repaint, so InvalidatePlatformWindow never
 * runs while the lock is held. SetPlatformChildPicture copies a picture in, marks it pending with
 * a due time and, for a shown child, queues at most one present on the main thread.
 * PaintPlatformChildWindows then clears the pending mark and records how late the picture was.
 * Creation order in g_children is also the paint order.
 */
#include "platform/childwindow.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/present.h"
#include "platform/window.h"

namespace {

// Children over this on a side, or without an area, paint nothing.
constexpr int32_t kChildSideMax = 8192;

// A non-empty picture always holds exactly w x h x 4 bytes: only SetPlatformChildPicture fills it,
// with a matching size, and a resize clears it.
struct ChildWindow {
  PlatformWindowId id = 0;
  PlatformWindowId parent = 0;
  int32_t x = 0, y = 0, w = 0, h = 0;
  bool shown = false;
  std::vector<uint8_t> picture;  // w x h BGRA, or empty: black
  bool presentQueued = false;     // a present of the child waits on the main thread
  bool pending = false;           // the picture has not been painted yet
  int64_t dueNs = 0;              // when it was due (steady clock)
  PlatformChildPresentStats stats{};
};

// Guards g_children, g_nextChild and every field of every record, including the stats that
// painting updates.
std::mutex g_childLock;
std::vector<std::unique_ptr<ChildWindow>> g_children;  // creation order
PlatformWindowId g_nextChild = 1;

// A linear search; the caller must hold g_childLock, and the pointer is only valid while it does,
// because erasing the record destroys it.
ChildWindow* Find(PlatformWindowId id) {
  for (auto& c : g_children) {
    if (c->id == id) return c.get();
  }
  return nullptr;
}

int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A parent of 0 stands for a hidden child, whose changes need no repaint.
void Repaint(PlatformWindowId parent) {
  if (parent) InvalidatePlatformWindow(parent, false);
}

}  // namespace

PlatformWindowId CreatePlatformChildWindow(PlatformWindowId parent, int32_t x, int32_t y, int32_t w, int32_t h) {
  // Refuses parent 0 and refuses a child as parent, so children are only one level deep.
  if (!parent || IsPlatformChildWindow(parent)) return 0;
  std::lock_guard<std::mutex> hold(g_childLock);
  auto c = std::make_unique<ChildWindow>();
  // The counter is masked to the low 30 bits, below the child bit: the fifth child made gets
  // 0x40000005.
  c->id = PLATFORM_CHILD_WINDOW_BIT | (g_nextChild++ & 0x3FFFFFFFu);
  c->parent = parent;
  c->x = x;
  c->y = y;
  c->w = w;
  c->h = h;
  const PlatformWindowId id = c->id;
  g_children.push_back(std::move(c));
  return id;
}

bool DestroyPlatformChildWindow(PlatformWindowId child) {
  PlatformWindowId parent = 0;
  {
    std::lock_guard<std::mutex> hold(g_childLock);
    auto it = std::find_if(g_children.begin(), g_children.end(), [&](const auto& c) { return c->id == child; });
    if (it == g_children.end()) return false;
    // Only a shown child covered pixels, so only then must the parent repaint.
    parent = (*it)->shown ? (*it)->parent : 0;
    g_children.erase(it);
  }
  // What it covered is the parent's picture again.
  Repaint(parent);
  return true;
}

void ShowPlatformChildWindow(PlatformWindowId child, bool shown) {
  PlatformWindowId parent = 0;
  {
    std::lock_guard<std::mutex> hold(g_childLock);
    ChildWindow* c = Find(child);
    // An unchanged state returns early, which avoids a needless repaint.
    if (!c || c->shown == shown) return;
    c->shown = shown;
    parent = c->parent;
  }
  Repaint(parent);
}

void MovePlatformChildWindow(PlatformWindowId child, int32_t x, int32_t y, int32_t w, int32_t h) {
  PlatformWindowId parent = 0;
  {
    std::lock_guard<std::mutex> hold(g_childLock);
    ChildWindow* c = Find(child);
    if (!c) return;
    // After a size change the old picture no longer fits. The child paints black until a picture
    // of the new size arrives.
    if (c->w != w || c->h != h) c->picture.clear();
    c->x = x;
    c->y = y;
    c->w = w;
    c->h = h;
    parent = c->shown ? c->parent : 0;
  }
  Repaint(parent);
}

bool GetPlatformChildWindow(PlatformWindowId child, int32_t* x, int32_t* y, int32_t* w, int32_t* h, bool* shown) {
  std::lock_guard<std::mutex> hold(g_childLock);
  const ChildWindow* c = Find(child);
  if (!c) return false;
  if (x) *x = c->x;
  if (y) *y = c->y;
  if (w) *w = c->w;
  if (h) *h = c->h;
  if (shown) *shown = c->shown;
  return true;
}

bool SetPlatformChildPicture(PlatformWindowId child, const uint8_t* bgra, int32_t w, int32_t h, int64_t dueNs) {
  if (!bgra || w <= 0 || h <= 0 || w > kChildSideMax || h > kChildSideMax) return false;
  // The copy is made before the lock is taken, which keeps the lock short; a 100 x 50 picture
  // copies 20000 bytes.
  std::vector<uint8_t> picture(bgra, bgra + static_cast<size_t>(w) * h * 4);
  bool queue = false;
  {
    std::lock_guard<std::mutex> hold(g_childLock);
    ChildWindow* c = Find(child);
    if (!c || c->w != w || c->h != h) return false;
    c->picture.swap(picture);
    // Counts each accepted picture, even one replaced before it was painted.
    ++c->stats.handed;
    c->pending = true;
    c->dueNs = dueNs ? dueNs : SteadyNs();
    // While a present is queued, newer pictures only replace the stored one, and that single
    // present paints the newest.
    queue = c->shown && !c->presentQueued;
    if (queue) c->presentQueued = true;
  }
  if (queue) {
    RunOnMainThread(
        [child] {
          {
            std::lock_guard<std::mutex> hold(g_childLock);
            // The flag is cleared before presenting, so a picture handed during the present queues
            // a new one instead of being skipped.
            if (ChildWindow* c = Find(child)) c->presentQueued = false;
          }
          PresentPlatformChildWindow(child);
        },
        false);
  }
  return true;
}

bool GetPlatformChildPresentStats(PlatformWindowId child, PlatformChildPresentStats* out) {
  std::lock_guard<std::mutex> hold(g_childLock);
  const ChildWindow* c = Find(child);
  if (!c) return false;
  if (out) *out = c->stats;
  return true;
}

PlatformWindowId PlatformChildParent(PlatformWindowId child) {
  std::lock_guard<std::mutex> hold(g_childLock);
  const ChildWindow* c = Find(child);
  return c ? c->parent : 0;
}

bool PlatformChildWindowsShown() {
  std::lock_guard<std::mutex> hold(g_childLock);
  for (const auto& c : g_children) {
    if (c->shown) return true;
  }
  return false;
}

void PaintPlatformChildWindows(PlatformWindowId parent, uint8_t* pixels, int32_t pitch, int32_t surfaceW,
                               int32_t surfaceH, int32_t x, int32_t y, int32_t w, int32_t h) {
  if (!pixels) return;
  std::lock_guard<std::mutex> hold(g_childLock);
  for (const auto& c : g_children) {
    if (c->parent != parent || !c->shown || c->w <= 0 || c->h <= 0 || c->w > kChildSideMax ||
        c->h > kChildSideMax) {
      continue;
    }
    // The part of the child inside the rectangle written and the surface.
    const int64_t left = std::max<int64_t>({c->x, x, 0});
    const int64_t top = std::max<int64_t>({c->y, y, 0});
    const int64_t right = std::min<int64_t>({int64_t{c->x} + c->w, int64_t{x} + w, surfaceW});
    const int64_t bottom = std::min<int64_t>({int64_t{c->y} + c->h, int64_t{y} + h, surfaceH});
    if (left >= right || top >= bottom) continue;
    // A picture counts as presented once, on the first paint that shows any part of it; lateness
    // is measured in milliseconds from dueNs.
    if (c->pending) {
      c->pending = false;
      const double late = static_cast<double>(SteadyNs() - c->dueNs) / 1e6;
      ++c->stats.presented;
      if (late <= 5.0) ++c->stats.presentedWithin5Ms;
      c->stats.worstLateMs = std::max(c->stats.worstLateMs, late);
    }
    const size_t bytes = static_cast<size_t>(right - left) * 4;
    for (int64_t row = top; row < bottom; ++row) {
      uint8_t* to = pixels + row * pitch + left * 4;
      // A child without a picture paints opaque black.
      if (c->picture.empty()) {
        for (size_t i = 0; i < bytes; i += 4) {
          to[i] = to[i + 1] = to[i + 2] = 0;
          to[i + 3] = 0xFF;
        }
      } else {
        // The source offset is the child-relative row and column. In the example above, row 5 and
        // left 0 give child row 0, column 10, so the byte offset is 40.
        memcpy(to, c->picture.data() + ((row - c->y) * c->w + (left - c->x)) * 4, bytes);
      }
    }
  }
}

// A present still queued for a cleared child finds no record through Find.
void DestroyAllPlatformChildWindows() {
  std::lock_guard<std::mutex> hold(g_childLock);
  g_children.clear();
}
