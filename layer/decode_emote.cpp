// E-mote models: the layer gets a cleared 2 x 2 image; while the E-mote
// driver is bound, a player is made from the model data and drawn in place
// of the image.
#include <cstring>

#include "core/enginecalls.h"
#include "core/errors.h"
#include "core/globals.h"
#include "core/pack.h"
#include "layer/decoders.h"
#include "layer/layer.h"
#include "layer/texts.h"

namespace {

using layer_text::kEmoteLoadFailed;

}  // namespace

int32_t LoadEmoteModel(const FileLocation& file, LayerRecord* layer, const char* path) {
  uint8_t* pixels = AllocImagePixels(layer, 2, 2, path);
  if (!pixels) return -1;
  memset(pixels, 0, 2 * 2 * 4);
  // A preload's record only carries pixels into the cache: a player made
  // there would be made and released again on the decoder thread while the
  // frames draw through the driver.
  if (!g_emoteEnabled || layer->decodeForCache) return 0;
  EngineCalls& c = g_engineCalls;
  // The previous player goes first: releasing clears the attachment kind,
  // which must say E-mote for the new player.
  c.releaseEmotePlayer(layer);
  layer->attachKind = LAYER_ATTACH_EMOTE;
  if (c.createEmotePlayer(layer, file.data.get(), file.data ? file.size : 0) != 0) {
    ShowErrorBox("", kEmoteLoadFailed, path ? path : "");
    return -1;
  }
  c.emoteWrapperEntry222(layer->emotePlayer, 0.0f, 0, 0);
  c.emoteWrapperEntry205(layer->emotePlayer);
  return 0;
}
