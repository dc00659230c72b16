// An assembled game for the image tests, run in process: files served from
// the disk of a temporary program folder through the file reader, the codec
// modules bound from build/bin, and the real decoder thread behind the
// engine-calls entry start-up installs.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "cmd_game.h"
#include "core/codecs.h"
#include "core/enginecalls.h"
#include "image_test_support.h"
#include "support/layer_fixture.h"
#include "support/test_files.h"

// Binds the codec modules from build/bin before the program folder moves.
struct CodecScope {
  CodecScope() {
    g_programFolder[0] = 0;
    LoadCodecLibraries();
    LoadWebpCodec();
  }
  ~CodecScope() { FreeCodecLibraries(); }
};

struct ImageGame {
  // `vars` must declare variable 1000 as `after`: the body ends by setting
  // it, so a test sees whether the game went on.
  ImageGame(const std::string& body, const std::map<std::string, std::string>& files,
            const std::string& vars = "var 1000 int global as after\n") {
    for (const auto& [name, bytes] : files) folder.Write(name, bytes);
    // The layer tree fixture puts a test decoder in; the game uses the
    // entry the program has.
    ResetEngineCalls();
    game = std::make_unique<CmdGame>(vars, body + "\n  after = 1\n");
  }
  bool Run() {
    if (!game->started) return false;
    game->Frames(1);
    return true;
  }
  CodecScope codecs;
  ProgramFolder folder;
  FileReaderScope reader;
  LayerTreeFixture tree;
  DecoderThreadScope decoder;
  std::unique_ptr<CmdGame> game;
};
