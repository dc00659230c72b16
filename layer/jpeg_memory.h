// libjpeg over bytes in memory: a source that hands the whole picture over
// at once, and an error manager whose exit jumps back to the caller and
// whose messages stay silent. The picture decoder and the frame-sequence
// player share them.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <jpeglib.h>

// The memory libjpeg may take for one picture (progressive files keep every
// coefficient): an 8192 x 8192 colour picture fits.
constexpr int64_t JPEG_MEMORY_MAX = int64_t{1} << 30;
// Scans one picture may have. libjpeg reads the whole picture once per scan
// and takes a repeated scan for a mere warning, so a small file of
// thousands of scans would keep it busy for minutes; encoders write a few
// dozen at most.
constexpr int32_t JPEG_SCAN_MAX = 500;

struct JpegMemorySource {
  jpeg_source_mgr mgr;  // first member: libjpeg holds a pointer to it
  const uint8_t* data;
  size_t size;
  uint8_t given;        // the bytes were handed to libjpeg
  uint8_t dataMissing;  // libjpeg read past the end, or met a marker inside the picture's data
  uint8_t madeUp;       // a scan's data ended (cut, or a marker inside them) before its last block:
                        // libjpeg made the blocks after it up
};

struct JpegErrorExit {
  jpeg_error_mgr mgr;  // first member: libjpeg holds a pointer to it
  jpeg_progress_mgr progress;
  jmp_buf exit;
  JpegMemorySource* source;  // told about data that ran out
};

// Installs the error manager on a decompressor before it is created. Any
// libjpeg error longjmps to `e.exit`: the function that called libjpeg
// between its setjmp and the jump must hold nothing with a destructor.
void UseJpegErrorExit(jpeg_decompress_struct& c, JpegErrorExit& e);
// Installs a progress monitor on a created decompressor (creation clears
// it): libjpeg calls it for every row of blocks it reads or every call that
// hands out rows, and it takes the error exit once the program is ending
// (the quit flag) or the picture has more than JPEG_SCAN_MAX scans.
void UseJpegStopChecks(jpeg_decompress_struct& c, JpegErrorExit& e);

// Points the decompressor's source at `size` bytes at `data`. A read past
// the end gets an end-of-image marker (and dataMissing); a skip past the
// end stops at the end.
void UseJpegMemorySource(jpeg_decompress_struct& c, JpegMemorySource& s, const uint8_t* data, size_t size);
