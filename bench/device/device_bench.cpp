// One run prints, on the compositor benchmark's scene (8 full-screen
// 1280x720 layers with per-pixel alpha, each uploaded as 3 x 3 tiles of at
// most 512 x 256):
//  (a) the engine's device frame, RenderFrameD3D with a capture layer
//      (the lost-device check, back buffer, clear, the effect begun and
//      the samplers set, the layer walk with each tile's states, texture
//      and quad with the 1/8-texel shift, the read-back into the capture
//      layer's pixels), against a bare GL loop of our own that makes the
//      same uploads, draws the same quads with the same blending and reads
//      the frame back, with nothing of the engine around it: what our
//      device layer and the drawing add over GL. The same frame drawn
//      straight through the device table is printed beside it;
//  (b) the same frame against the CPU compositor's whole-frame draw of the
//      same layers (one worker), for information: llvmpipe rasterises in
//      software;
//  (c) one layer's upload (UploadLayerImage: 9 textures made and filled)
//      against memcpy of its pixels, and an engine frame in which one
//      layer turns 30 degrees and scales to 150 %.
// The pairs run in alternating rounds (the machine is shared); each figure
// is the median, and (a)'s ratio the median of the rounds' ratios. (a) also
// prints the drawing thread's CPU time per frame: with LP_NUM_THREADS=0
// llvmpipe rasterises on that thread, so the CPU ratio weighs the whole
// work of each path, which a loaded machine sways far less than the clock.
// llvmpipe's threads (LP_NUM_THREADS) and the renderer are printed with the
// figures.
//
//   build/bin/bench_device [rounds]            (needs $DISPLAY, else starts Xvfb)
//   LP_NUM_THREADS=4 build/bin/bench_device
#include <SDL.h>
#include <epoxy/gl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench/result.h"
#include "core/globals.h"
#include "core/settings.h"
#include "core/tree.h"
#include "display/d3d_draw.h"
#include "display/d3d_setup.h"
#include "display/device.h"
#include "display/window.h"
#include "platform/platform.h"
#include "layer/blend.h"
#include "layer/compositor.h"
#include "layer/dirty.h"
#include "layer/kernels.h"
#include "layer/layer.h"
#include "layer/pixel_tables.h"
#include "layer/workers.h"

namespace {

constexpr int32_t kW = 1280, kH = 720, kLayers = 8;
constexpr int32_t kTileW = 512, kTileH = 256;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "bench_device: %s\n", what);
  std::exit(1);
}

double Now() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// CPU time of the calling thread: the work our layer and GL's front end do
// on it, apart from llvmpipe's rasteriser threads and the machine's load.
double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? NAN : v[v.size() / 2];
}

// The cases in alternating rounds; each case's median time. With `ratio`,
// also the median over the rounds of case 0's time over case 1's in the same
// round: the pair ran moments apart, so a load that comes and goes on the
// shared machine cancels out of it. With `cpu`, each case's median CPU time
// of the calling thread, and with `cpuRatio` the median of the rounds'
// ratios of those.
std::vector<double> Interleave(const std::vector<std::function<void()>>& cases, int32_t rounds, int32_t reps,
                               double* ratio = nullptr, std::vector<double>* cpu = nullptr,
                               double* cpuRatio = nullptr) {
  std::vector<std::vector<double>> times(cases.size()), cpuTimes(cases.size());
  for (int32_t r = 0; r < rounds; r++)
    for (size_t c = 0; c < cases.size(); c++) {
      const double c0 = ThreadCpuMs();
      const double t0 = Now();
      for (int32_t i = 0; i < reps; i++) cases[c]();
      times[c].push_back((Now() - t0) / reps);
      cpuTimes[c].push_back((ThreadCpuMs() - c0) / reps);
    }
  if (cpu) {
    cpu->clear();
    for (auto& t : cpuTimes) cpu->push_back(Median(t));
  }
  auto roundRatio = [](const std::vector<std::vector<double>>& t) {
    std::vector<double> ratios;
    for (size_t r = 0; r < t[0].size(); r++) ratios.push_back(t[0][r] / t[1][r]);
    return Median(ratios);
  };
  if (ratio && cases.size() >= 2) *ratio = roundRatio(times);
  if (cpuRatio && cases.size() >= 2) *cpuRatio = roundRatio(cpuTimes);
  std::vector<double> out;
  for (auto& t : times) out.push_back(Median(t));
  return out;
}

// A private Xvfb when there is no $DISPLAY.
pid_t StartXvfb() {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    close(fds[0]);
    const std::string fd = std::to_string(fds[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x720x24", "-nolisten", "tcp",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  char c;
  while (poll(&p, 1, 60000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty()) return -1;
  setenv("DISPLAY", (":" + number).c_str(), 1);
  return pid;
}

// The scene: 8 layers of soft discs with per-pixel alpha (0xAARRGGBB).
std::vector<std::vector<uint32_t>> MakeLayers() {
  std::vector<std::vector<uint32_t>> layers;
  std::mt19937 rng(7);
  for (int32_t i = 0; i < kLayers; i++) {
    std::vector<uint32_t> px(static_cast<size_t>(kW) * kH);
    for (int32_t y = 0; y < kH; y++)
      for (int32_t x = 0; x < kW; x++) {
        const double dx = (x - 160.0 * i - 100) / 300.0, dy = (y - 360.0) / 250.0;
        const double e = (1.0 - std::sqrt(dx * dx + dy * dy)) * 12.0;
        const uint32_t a = e <= 0 ? 0 : (e >= 1 ? 255 : static_cast<uint32_t>(e * 255));
        px[static_cast<size_t>(y) * kW + x] =
            (a << 24) | (static_cast<uint32_t>(y & 0xFF) << 16) | (static_cast<uint32_t>((x + i * 30) & 0xFF) << 8) |
            (rng() & 0xFF);
      }
    layers.push_back(std::move(px));
  }
  return layers;
}

struct Tile {
  int32_t x, y, w, h;  // image pixels it holds from (x, y); texture size w x h
};

// The layout of the upload: powers of two up to 512 x 256.
std::vector<Tile> Layout() {
  auto sizes = [](int32_t rest, int32_t max) {
    std::vector<int32_t> out;
    while (rest > 0) {
      int32_t s = 16;
      while (s < rest && s < 8192) s *= 2;
      s = std::min(s, max);
      out.push_back(s);
      rest -= s;
    }
    return out;
  };
  std::vector<Tile> tiles;
  int32_t y = 0;
  for (int32_t h : sizes(kH, kTileH)) {
    int32_t x = 0;
    for (int32_t w : sizes(kW, kTileW)) {
      tiles.push_back({x, y, w, h});
      x += w;
    }
    y += h;
  }
  return tiles;
}

// A tile's pixels, zero beyond the image.
void Gather(const std::vector<uint32_t>& image, const Tile& t, std::vector<uint32_t>* out) {
  out->assign(static_cast<size_t>(t.w) * t.h, 0);
  for (int32_t r = 0; r < t.h && t.y + r < kH; r++) {
    const int32_t n = std::min(t.w, kW - t.x);
    std::memcpy(&(*out)[static_cast<size_t>(r) * t.w], &image[static_cast<size_t>(t.y + r) * kW + t.x],
                static_cast<size_t>(n) * 4);
  }
}

// The quad of a tile at (x, y) in the layer drawing's order, with the
// layer drawing's 1/8-texel shift of each edge and an optional turn and
// scale about the layer's centre.
void TileQuad(const Tile& t, float angle, float scale, LayerVertex v[4]) {
  const float x0 = t.x * scale - 0.5f, y0 = t.y * scale - 0.5f;
  const float x1 = x0 + t.w * scale, y1 = y0 + t.h * scale;
  const float u0 = TexelShift(x0, t.w), u1 = 1 + TexelShift(x1, t.w);
  const float v0 = TexelShift(y0, t.h), v1 = 1 + TexelShift(y1, t.h);
  const float pos[4][4] = {{x0, y1, u0, v1}, {x1, y1, u1, v1}, {x0, y0, u0, v0}, {x1, y0, u1, v0}};
  const float c = std::cos(angle), s = std::sin(angle), px = kW / 2.0f, py = kH / 2.0f;
  for (int k = 0; k < 4; k++) {
    std::memset(&v[k], 0, sizeof v[k]);
    const float x = pos[k][0] - px, y = pos[k][1] - py;
    v[k].x = x * c - y * s + px;
    v[k].y = x * s + y * c + py;
    v[k].rhw = 1;
    v[k].diffuse = 0xFFFFFFFF;
    v[k].uv[0][0] = pos[k][2];
    v[k].uv[0][1] = pos[k][3];
  }
}

// The same layers in window 0's tree for the CPU compositor (as the
// compositor benchmark sets it up), one worker.
struct CompositorScene {
  TreeNode* root = nullptr;
  explicit CompositorScene(const std::vector<std::vector<uint32_t>>& layers) {
    g_allowSse = g_allowSse2 = 1;
    InitPixelKernels();
    BuildProductTables();
    InstallBlendTables();
    g_layerRoot = static_cast<TreeNode*>(calloc(1, sizeof(TreeNode)));
    g_layerRoot->data = calloc(1, sizeof(LayerRecord));
    snprintf(g_layerPath, sizeof g_layerPath, "W0");
    CreateBlankLayerImage("W0", kW, kH, 1, 1);
    root = FindTreeNode(g_layerRoot, "W0", 1);
    CreateWindowRecords();
    g_windows[0]->width = kW;
    g_windows[0]->height = kH;
    g_windows[0]->shown = 1;
    g_windows[0]->rootLayer = root;
    ReallocWindowImage(0, kW, kH);
    for (int32_t i = 0; i < kLayers; i++) {
      char path[32];
      snprintf(path, sizeof path, "W0/l%d", i);
      LayerRecord* rec = CreateBlankLayerImage(path, kW, kH, i + 1, 0);
      rec->hasAlpha = 1;
      std::memcpy(rec->pixels, layers[static_cast<size_t>(i)].data(), static_cast<size_t>(kW) * kH * 4);
    }
    StopWorkerThreads();
    g_workerCount = 1;
    StartWorkerThreads();
  }
  void FullFrame() {
    auto* frame = static_cast<LayerRecord*>(root->data);
    MarkWholeImageDirty(frame);
    frame->dirty = 1;
    DrawWindowFrame(0);
    ResetDirtyRects(g_layerRoot->firstChild);
  }
};

int32_t PrintBox(const char* caption, const char* text, uint32_t) {
  std::fprintf(stderr, "bench_device: [%s] %s\n", caption ? caption : "", text ? text : "");
  return 1;
}

// The engine's own device frame on the compositor scene's tree: the device
// set up by InitDirect3D at window 0's size, each layer uploaded by
// UploadLayerImage as command 1's texture argument does, and a capture
// layer of the window's size (hidden, so the CPU compositor of (b) leaves
// it alone). The layers are texture layers while the device draws and CPU
// layers while the compositor draws.
struct EngineScene {
  std::vector<LayerRecord*> layers;
  TreeNode* capture = nullptr;

  EngineScene() {
    g_platform.messageBox = PrintBox;
    g_tileMaxWidth = kTileW;
    g_tileMaxHeight = kTileH;
    g_samplerMagFilter = g_samplerMinFilter = 1;
    g_samplerMipFilter = 0;
    g_textures16Bit = 0;
    g_textureFormat = D3DFMT_A8R8G8B8;
    g_gpuDrawing = 1;
    if (InitDirect3D() != 0) Fail("the engine's device set-up failed");
    for (int32_t i = 0; i < kLayers; i++) {
      char path[32];
      snprintf(path, sizeof path, "W0/l%d", i);
      auto* rec = static_cast<LayerRecord*>(FindTreeNode(g_layerRoot, path, 0)->data);
      rec->attachKind = LAYER_ATTACH_TEXTURES;
      if (UploadLayerImage(rec, 0, kTileW, kTileH) != 0) Fail("a layer's upload failed");
      if (rec->tilesAcross * rec->tilesDown != 9) Fail("a layer is not 3 x 3 tiles");
      layers.push_back(rec);
    }
    LayerRecord* cap = CreateBlankLayerImage("W0/capture", kW, kH, kLayers + 1, 0);
    if (!cap) Fail("no capture layer");
    cap->visible = 0;
    capture = FindTreeNode(g_layerRoot, "W0/capture", 0);
    g_captureLayer = capture;
  }
  ~EngineScene() {
    g_captureLayer = nullptr;
    ReleaseDirect3D();
  }
  void Kind(uint8_t kind) {
    for (LayerRecord* rec : layers) rec->attachKind = kind;
  }
  // One device frame as the compositor asks for it.
  void Frame() { RenderFrameD3D(); }
  uint32_t Captured(size_t i) const {
    uint32_t p;
    std::memcpy(&p, static_cast<LayerRecord*>(capture->data)->pixels + i * 4, 4);
    return p;
  }
  // Layer 3 at 30 degrees and 150 % about its centre, or back.
  void Turn(bool on) {
    LayerRecord* rec = layers[3];
    rec->angle3 = on ? 3000.0f : 0.0f;
    rec->scaleX = rec->scaleY = on ? 15000 : 10000;
  }
};

// ---------------------------------------------------------------------------
// Through the device table.
struct DeviceScene {
  const DeviceApi* api = DeviceInterface();
  D3DObject* object = nullptr;
  D3DDevice* device = nullptr;
  D3DSurface* backBuffer = nullptr;
  D3DSurface* readBack = nullptr;
  std::vector<std::vector<D3DTexture*>> textures;
  std::vector<uint32_t> capture;
  std::vector<uint32_t> scratch;

  DeviceScene() {
    object = api->create(D3D_SDK_VERSION);
    if (!object) Fail("no GL for SDL's video driver");
    D3DPresentParams p{};
    p.backBufferWidth = kW;
    p.backBufferHeight = kH;
    p.backBufferFormat = D3DFMT_A8R8G8B8;
    if (api->createDevice(object, 0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &p, &device) != 0)
      Fail("no device");
    api->getBackBuffer(device, 0, 0, D3DBACKBUFFER_TYPE_MONO, &backBuffer);
    api->createOffscreenPlainSurface(device, kW, kH, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &readBack);
    capture.resize(static_cast<size_t>(kW) * kH);
  }
  ~DeviceScene() {
    for (auto& layer : textures)
      for (auto* t : layer) api->releaseTexture(t);
    api->releaseSurface(readBack);
    api->releaseSurface(backBuffer);
    api->releaseDevice(device);
    api->releaseObject(object);
  }
  // One layer's upload as the tiled upload makes it.
  std::vector<D3DTexture*> Upload(const std::vector<uint32_t>& image) {
    std::vector<D3DTexture*> out;
    api->enterScope(device);
    for (const Tile& t : Layout()) {
      D3DTexture* tex = nullptr;
      api->createTexture(device, t.w, t.h, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &tex);
      Gather(image, t, &scratch);
      D3DSurface* staging = nullptr;
      api->createOffscreenPlainSurface(device, t.w, t.h, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &staging);
      D3DLockedRect l{};
      api->lockRect(staging, &l, nullptr, D3DLOCK_DISCARD);
      for (int32_t r = 0; r < t.h; r++)
        std::memcpy(static_cast<uint8_t*>(l.bits) + static_cast<size_t>(r) * l.pitch, &scratch[static_cast<size_t>(r) * t.w],
                    static_cast<size_t>(t.w) * 4);
      api->unlockRect(staging);
      D3DSurface* level = nullptr;
      api->getSurfaceLevel(tex, 0, &level);
      api->updateSurface(device, staging, nullptr, level, nullptr);
      api->releaseSurface(level);
      api->releaseSurface(staging);
      out.push_back(tex);
    }
    api->leaveScope(device);
    return out;
  }
  void Frame(int32_t turned) {
    api->enterScope(device);
    api->setRenderTarget(device, 0, backBuffer);
    api->clear(device, 0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    api->beginScene(device);
    for (uint32_t s = 0; s < 2; s++) {
      api->setSamplerState(device, s, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
      api->setSamplerState(device, s, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
      api->setSamplerState(device, s, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
      api->setSamplerState(device, s, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    }
    api->setRenderState(device, D3DRS_ALPHABLENDENABLE, 1);
    const std::vector<Tile> tiles = Layout();
    for (size_t l = 0; l < textures.size(); l++) {
      api->setPixelShader(device, nullptr);
      const bool turn = static_cast<int32_t>(l) == turned;
      for (size_t i = 0; i < tiles.size(); i++) {
        LayerVertex v[4];
        TileQuad(tiles[i], turn ? 0.5235988f : 0.0f, turn ? 1.5f : 1.0f, v);
        api->setTexture(device, 2, nullptr);
        api->setTexture(device, 0, textures[l][i]);
        api->setTexture(device, 1, nullptr);
        api->setRenderState(device, D3DRS_TEXTUREFACTOR, 0xFF000000);
        api->setTextureStageState(device, 2, D3DTSS_COLOROP, D3DTOP_DISABLE);
        api->setTextureStageState(device, 0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        api->setTextureStageState(device, 0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        api->setTextureStageState(device, 1, D3DTSS_COLOROP, D3DTOP_DISABLE);
        api->setTextureStageState(device, 0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
        api->setTextureStageState(device, 0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
        api->setTextureStageState(device, 0, D3DTSS_ALPHAARG2, D3DTA_TFACTOR);
        api->setTextureStageState(device, 1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
        api->setRenderState(device, D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        api->setRenderState(device, D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        api->setRenderState(device, D3DRS_BLENDOP, D3DBLENDOP_ADD);
        api->drawPrimitiveUP(device, D3DPT_TRIANGLESTRIP, 2, v, sizeof(LayerVertex));
      }
    }
    api->endScene(device);
    api->getRenderTargetData(device, backBuffer, readBack);
    D3DLockedRect l{};
    if (api->lockRect(readBack, &l, nullptr, D3DLOCK_DISCARD) == 0) {
      for (int32_t r = 0; r < kH; r++)
        std::memcpy(&capture[static_cast<size_t>(r) * kW], static_cast<uint8_t*>(l.bits) + static_cast<size_t>(r) * l.pitch,
                    kW * 4);
      api->unlockRect(readBack);
    }
    api->leaveScope(device);
  }
};

// ---------------------------------------------------------------------------
// The bare GL loop: its own context, textures, program and framebuffer.
struct BareScene {
  SDL_Window* window = nullptr;
  SDL_GLContext context = nullptr;
  GLuint program = 0, vao = 0, vbo = 0, fbo = 0, target = 0;
  GLint alphaLoc = -1, sizeLoc = -1;
  std::vector<std::vector<GLuint>> textures;
  std::vector<uint32_t> capture, scratch;

  BareScene() {
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    window = SDL_CreateWindow("", 0, 0, 1, 1, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!window) Fail("no GL window");
    context = SDL_GL_CreateContext(window);
    if (!context) Fail("no GL context");
    const char* vs = "#version 330 core\nlayout(location=0) in vec4 p; layout(location=1) in vec2 t;\n"
                     "uniform vec2 size; out vec2 uv;\n"
                     "void main() { gl_Position = vec4((p.xy + 0.5) / size * 2.0 - 1.0, 0.0, 1.0); uv = t; }\n";
    const char* fs = "#version 330 core\nin vec2 uv; uniform sampler2D tex; uniform float alpha; out vec4 c;\n"
                     "void main() { vec4 t = texture(tex, uv); c = vec4(t.rgb, t.a * alpha); }\n";
    auto shader = [](GLenum type, const char* src) {
      GLuint s = glCreateShader(type);
      glShaderSource(s, 1, &src, nullptr);
      glCompileShader(s);
      return s;
    };
    program = glCreateProgram();
    glAttachShader(program, shader(GL_VERTEX_SHADER, vs));
    glAttachShader(program, shader(GL_FRAGMENT_SHADER, fs));
    glLinkProgram(program);
    alphaLoc = glGetUniformLocation(program, "alpha");
    sizeLoc = glGetUniformLocation(program, "size");
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glGenBuffers(1, &vbo);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, sizeof(LayerVertex), nullptr);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(LayerVertex), reinterpret_cast<void*>(20));
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    glGenTextures(1, &target);
    glBindTexture(GL_TEXTURE_2D, target);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kW, kH, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, nullptr);
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
    glViewport(0, 0, kW, kH);
    glUseProgram(program);
    glUniform2f(sizeLoc, kW, kH);
    glUniform1f(alphaLoc, 1.0f);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glBlendEquation(GL_FUNC_ADD);
    capture.resize(static_cast<size_t>(kW) * kH);
    SDL_GL_MakeCurrent(window, nullptr);
  }
  ~BareScene() {
    SDL_GL_MakeCurrent(window, context);
    for (auto& layer : textures) glDeleteTextures(static_cast<GLsizei>(layer.size()), layer.data());
    SDL_GL_MakeCurrent(window, nullptr);
    SDL_GL_DeleteContext(context);
    SDL_DestroyWindow(window);
  }
  std::vector<GLuint> Upload(const std::vector<uint32_t>& image) {
    SDL_GL_MakeCurrent(window, context);
    std::vector<GLuint> out;
    for (const Tile& t : Layout()) {
      GLuint tex = 0;
      glGenTextures(1, &tex);
      glBindTexture(GL_TEXTURE_2D, tex);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
      Gather(image, t, &scratch);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, t.w, t.h, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, scratch.data());
      out.push_back(tex);
    }
    SDL_GL_MakeCurrent(window, nullptr);
    return out;
  }
  void Frame(int32_t turned) {
    SDL_GL_MakeCurrent(window, context);
    const std::vector<Tile> tiles = Layout();
    std::vector<LayerVertex> vertices;
    for (size_t l = 0; l < textures.size(); l++)
      for (const Tile& t : tiles) {
        LayerVertex v[4];
        const bool turn = static_cast<int32_t>(l) == turned;
        TileQuad(t, turn ? 0.5235988f : 0.0f, turn ? 1.5f : 1.0f, v);
        vertices.insert(vertices.end(), v, v + 4);
      }
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size() * sizeof(LayerVertex)), vertices.data(),
                 GL_STREAM_DRAW);
    GLint first = 0;
    for (size_t l = 0; l < textures.size(); l++)
      for (size_t i = 0; i < tiles.size(); i++, first += 4) {
        glBindTexture(GL_TEXTURE_2D, textures[l][i]);
        glDrawArrays(GL_TRIANGLE_STRIP, first, 4);
      }
    glReadPixels(0, 0, kW, kH, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, capture.data());
    SDL_GL_MakeCurrent(window, nullptr);
  }
};

}  // namespace

int main(int argc, char** argv) {
  const int32_t rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 11;
  pid_t xvfb = -1;
  if (!getenv("DISPLAY")) xvfb = StartXvfb();
  if (!getenv("DISPLAY")) Fail("no $DISPLAY and no Xvfb");
  setenv("SDL_VIDEODRIVER", "x11", 1);
  if (SDL_Init(SDL_INIT_VIDEO) != 0) Fail(SDL_GetError());
  const auto layers = MakeLayers();
  {
    CompositorScene cpu(layers);
    cpu.FullFrame();
    EngineScene engine;
    DeviceScene dev;
    BareScene bare;
    for (const auto& l : layers) {
      dev.textures.push_back(dev.Upload(l));
      bare.textures.push_back(bare.Upload(l));
    }
    SDL_GL_MakeCurrent(bare.window, bare.context);
    const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    std::printf("renderer: %s; LP_NUM_THREADS=%s; %u processors\n", renderer ? renderer : "?",
                getenv("LP_NUM_THREADS") ? getenv("LP_NUM_THREADS") : "unset (llvmpipe: one per processor)",
                std::max(1u, static_cast<uint32_t>(sysconf(_SC_NPROCESSORS_ONLN))));
    SDL_GL_MakeCurrent(bare.window, nullptr);
    // Warm-up: programs compiled, textures resident.
    engine.Frame();
    dev.Frame(-1);
    bare.Frame(-1);
    double ratio = NAN;
    double cpuRatio = NAN;
    std::vector<double> threadCpu;
    const auto frame = Interleave({[&] { engine.Frame(); }, [&] { bare.Frame(-1); }, [&] { dev.Frame(-1); }},
                                  rounds, 1, &ratio, &threadCpu, &cpuRatio);
    std::printf("(a) frame, 8 layers, 72 tiles, with read-back: RenderFrameD3D with a capture %.2f ms, "
                "bare GL %.2f ms (%.2fx; median of the rounds' ratios %.3fx); straight through the device "
                "table %.2f ms\n",
                frame[0], frame[1], frame[0] / frame[1], ratio, frame[2]);
    PrintResult("RenderFrameD3D with capture / bare GL loop (8 layers, read-back)", frame[0], "ms", "bare GL",
                frame[1], ratio, "<= 1.1");
    std::printf("    CPU time of the drawing thread per frame: RenderFrameD3D %.3f ms, bare GL %.3f ms "
                "(median of the rounds' ratios %.3fx), device table %.3f ms%s\n",
                threadCpu[0], threadCpu[1], cpuRatio, threadCpu[2],
                getenv("LP_NUM_THREADS") && atoi(getenv("LP_NUM_THREADS")) == 0
                    ? " (LP_NUM_THREADS=0: the rasterising too, a measure of the work that the load does not sway)"
                    : "");
    // The pictures agree (the same shift, states and blend).
    int32_t worst = 0;
    for (size_t i = 0; i < bare.capture.size(); i += 97)
      for (int c = 0; c < 4; c++)
        worst = std::max(worst, std::abs(static_cast<int32_t>((engine.Captured(i) >> (8 * c)) & 0xFF) -
                                         static_cast<int32_t>((bare.capture[i] >> (8 * c)) & 0xFF)));
    std::printf("    largest channel difference between the capture and the bare GL frame: %d\n", worst);

    // (b) The CPU compositor's whole-frame draw of the same layers (one
    // worker), for information.
    const auto vsCpu = Interleave({[&] { engine.Frame(); },
                                   [&] {
                                     engine.Kind(LAYER_ATTACH_CPU);
                                     g_forceRedraw = 0;
                                     cpu.FullFrame();
                                     engine.Kind(LAYER_ATTACH_TEXTURES);
                                   }},
                                  rounds, 1);
    std::printf("(b) RenderFrameD3D with a capture %.2f ms, CPU compositor's whole frame (1 worker) %.2f ms: %.1fx\n",
                vsCpu[0], vsCpu[1], vsCpu[0] / vsCpu[1]);
    PrintResult("RenderFrameD3D / CPU compositor whole frame (information)", vsCpu[0], "ms", "compositor", vsCpu[1],
                vsCpu[0] / vsCpu[1], "-");
    StopWorkerThreads();

    // (c) One layer's upload against memcpy of its pixels; a frame with a
    // turned and scaled layer.
    LayerRecord* spare = CreateBlankLayerImage("W0/spare", kW, kH, 0, 0);
    if (!spare) Fail("no spare layer");
    std::memcpy(spare->pixels, layers[0].data(), static_cast<size_t>(kW) * kH * 4);
    std::vector<uint32_t> copy(layers[0].size());
    const auto upload = Interleave({[&] { UploadLayerImage(spare, 0, kTileW, kTileH); },
                                    [&] { std::memcpy(copy.data(), layers[0].data(), copy.size() * 4); }},
                                   rounds, 1);
    ReleaseLayerTextures(spare);
    std::printf("(c) upload of one 1280x720 layer (9 tiles) %.2f ms, memcpy %.3f ms\n", upload[0], upload[1]);
    PrintResult("UploadLayerImage of a 1280x720 layer / memcpy (information)", upload[0], "ms", "memcpy", upload[1],
                upload[0] / upload[1], "-");
    const auto turned = Interleave({[&] {
                                      engine.Turn(true);
                                      engine.Frame();
                                    },
                                    [&] {
                                      engine.Turn(false);
                                      engine.Frame();
                                    }},
                                   rounds, 1);
    std::printf("    frame with one layer at 30 degrees and 150 %% %.2f ms (plain %.2f ms)\n", turned[0], turned[1]);
  }
  SDL_Quit();
  if (xvfb > 0) {
    kill(xvfb, SIGTERM);
    waitpid(xvfb, nullptr, 0);
  }
  return 0;
}
