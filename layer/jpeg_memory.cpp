#include "layer/jpeg_memory.h"

#include <jerror.h>

#include "core/globals.h"

namespace {

JpegErrorExit* ExitOf(j_common_ptr c) { return reinterpret_cast<JpegErrorExit*>(c->err); }
JpegMemorySource* SourceOf(j_decompress_ptr c) { return reinterpret_cast<JpegMemorySource*>(c->src); }

[[noreturn]] void ErrorExit(j_common_ptr c) { longjmp(ExitOf(c)->exit, 1); }
void OutputMessage(j_common_ptr) {}
void EmitMessage(j_common_ptr c, int level) {
  JpegErrorExit* e = ExitOf(c);
  if (level < 0 && c->err->msg_code == JWRN_HIT_MARKER && e->source) e->source->dataMissing = e->source->madeUp = 1;
}

// Reads a memory flag and a counter: cheap enough for every row of blocks.
void CheckProgress(j_common_ptr c) {
  const bool tooManyScans =
      c->is_decompressor && reinterpret_cast<j_decompress_ptr>(c)->input_scan_number > JPEG_SCAN_MAX;
  if (tooManyScans || g_quit.load(std::memory_order_relaxed) != 0) c->err->error_exit(c);
}

void InitSource(j_decompress_ptr c) {
  c->src->next_input_byte = SourceOf(c)->data;
  c->src->bytes_in_buffer = 0;
}

// The first fill gives the whole picture. A fill after it means the data
// ended early: an end-of-image marker ends them where they stop. A fill
// must give at least one byte (libjpeg takes one at once), so empty data
// get the marker straight away.
boolean FillInput(j_decompress_ptr c) {
  JpegMemorySource* s = SourceOf(c);
  if (!s->given && s->size > 0) {
    s->given = 1;
    c->src->next_input_byte = s->data;
    c->src->bytes_in_buffer = s->size;
    return TRUE;
  }
  static const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};
  WARNMS(c, JWRN_JPEG_EOF);
  s->dataMissing = 1;
  c->src->next_input_byte = kEndOfImage;
  c->src->bytes_in_buffer = 2;
  return TRUE;
}

void SkipInput(j_decompress_ptr c, long count) {  // libjpeg's signature
  if (count <= 0) return;
  if (c->src->bytes_in_buffer == 0) FillInput(c);
  const size_t n = static_cast<size_t>(count) < c->src->bytes_in_buffer ? static_cast<size_t>(count)
                                                                        : c->src->bytes_in_buffer;
  c->src->next_input_byte += n;
  c->src->bytes_in_buffer -= n;
}

void TermSource(j_decompress_ptr) {}

}  // namespace

void UseJpegErrorExit(jpeg_decompress_struct& c, JpegErrorExit& e) {
  c.err = jpeg_std_error(&e.mgr);
  e.mgr.error_exit = ErrorExit;
  e.mgr.output_message = OutputMessage;
  e.mgr.emit_message = EmitMessage;
}

void UseJpegStopChecks(jpeg_decompress_struct& c, JpegErrorExit& e) {
  e.progress.progress_monitor = CheckProgress;
  e.progress.pass_counter = 0;
  e.progress.pass_limit = 0;
  e.progress.completed_passes = 0;
  e.progress.total_passes = 0;
  c.progress = &e.progress;
}

void UseJpegMemorySource(jpeg_decompress_struct& c, JpegMemorySource& s, const uint8_t* data, size_t size) {
  s.data = data;
  s.size = data ? size : 0;
  s.given = 0;
  s.dataMissing = 0;
  s.madeUp = 0;
  s.mgr.init_source = InitSource;
  s.mgr.fill_input_buffer = FillInput;
  s.mgr.skip_input_data = SkipInput;
  s.mgr.resync_to_restart = jpeg_resync_to_restart;
  s.mgr.term_source = TermSource;
  s.mgr.next_input_byte = nullptr;
  s.mgr.bytes_in_buffer = 0;
  c.src = &s.mgr;
}
