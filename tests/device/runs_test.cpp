// The device across threads and processes: calls from another thread inside
// a scope, one frame's bytes with llvmpipe at 1 and 4 threads (two child
// runs of this program), the dummy video driver's missing GL, and the
// matrix helpers.
#include <SDL.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "device_fixture.h"
#include "support/test_files.h"

extern char** environ;

namespace {

// Runs this test program again with one test and extra environment; its
// exit status.
int RunChild(const std::string& filter, const std::vector<std::string>& env) {
  std::vector<std::string> args = {"/proc/self/exe", "--gtest_filter=" + filter};
  std::vector<std::string> vars;
  // The given variables replace the inherited ones of the same name.
  const auto given = [&](const std::string& var) {
    const std::string name = var.substr(0, var.find('=') + 1);
    for (const auto& v : env)
      if (v.compare(0, name.size(), name) == 0) return true;
    return false;
  };
  for (char** e = environ; *e; ++e)
    if (!given(*e)) vars.emplace_back(*e);
  for (const auto& v : env) vars.push_back(v);
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST_F(DeviceTest, AnotherThreadDrawsInsideAScope) {
  DiffuseOnly();
  api->clear(device, 0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
  std::thread worker([&] {
    api->enterScope(device);
    Quad(-0.5f, -0.5f, 31.5f, 31.5f, 0, 0, 1, 1, 0xFF0000FF);
    api->leaveScope(device);
    Quad(31.5f, 31.5f, 63.5f, 63.5f, 0, 0, 1, 1, 0xFF00FF00);  // outside any scope
  });
  worker.join();
  const auto px = ReadBackBuffer();
  EXPECT_EQ(px[0], 0xFF0000FFu);
  EXPECT_EQ(px[63 * kSize + 63], 0xFF00FF00u);
  EXPECT_EQ(px[63], 0u);
}

// The frame the child runs draw: rotated, scaled, bilinear, blended layers.
void DrawFrame(DeviceTest* t) {
  const DeviceApi* api = t->api;
  D3DTexture* tex = t->Upload(RandomImage(32, 32, 99));
  t->SetStage(0, {D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE});
  t->SetStage(1, {D3DTOP_DISABLE, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_DISABLE, D3DTA_TEXTURE, D3DTA_CURRENT});
  t->Sampling(0, D3DTEXF_LINEAR);
  api->setTexture(t->device, 0, tex);
  t->Blend(true, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD);
  api->clear(t->device, 0, nullptr, D3DCLEAR_TARGET, 0xFF102030, 1.0f, 0);
  for (int i = 0; i < 8; ++i) {
    const float a = 0.3f * i, c = std::cos(a), s = std::sin(a), r = 20.0f + i;
    LayerVertex v[4] = {};
    const float corners[4][2] = {{-1, 1}, {1, 1}, {-1, -1}, {1, -1}};
    for (int k = 0; k < 4; ++k) {
      const float x = corners[k][0] * r, y = corners[k][1] * r * 0.7f;
      v[k].x = 32.0f + x * c - y * s;
      v[k].y = 32.0f + x * s + y * c;
      v[k].rhw = 1;
      v[k].diffuse = 0x80FFFFFF;
      v[k].uv[0][0] = (corners[k][0] + 1) * 0.5f + 0.01f * i;
      v[k].uv[0][1] = (corners[k][1] + 1) * 0.5f;
    }
    api->drawPrimitiveUP(t->device, D3DPT_TRIANGLESTRIP, 2, v, sizeof(LayerVertex));
  }
  api->setTexture(t->device, 0, nullptr);
  api->releaseTexture(tex);
}

// Child mode: draws the frame and writes its bytes to the file named in
// KT_DEVICE_FRAME.
TEST_F(DeviceTest, ChildDrawsAFrame) {
  const char* out = getenv("KT_DEVICE_FRAME");
  if (!out) GTEST_SKIP() << "run by FramesAreTheSameWithOneOrFourRenderThreads";
  DrawFrame(this);
  const auto px = ReadBackBuffer();
  std::ofstream(out, std::ios::binary).write(reinterpret_cast<const char*>(px.data()),
                                             static_cast<std::streamsize>(px.size() * 4));
}

TEST_F(DeviceTest, FramesAreTheSameWithOneOrFourRenderThreads) {
  TempFolder dir;
  const std::string one = dir.path + "/one", four = dir.path + "/four";
  ASSERT_EQ(RunChild("DeviceTest.ChildDrawsAFrame", {"KT_DEVICE_FRAME=" + one, "LP_NUM_THREADS=1"}), 0);
  ASSERT_EQ(RunChild("DeviceTest.ChildDrawsAFrame", {"KT_DEVICE_FRAME=" + four, "LP_NUM_THREADS=4"}), 0);
  const std::string a = ReadAll(one), b = ReadAll(four);
  ASSERT_EQ(a.size(), kSize * kSize * 4);
  EXPECT_TRUE(a == b);
  DrawFrame(this);
  const auto px = ReadBackBuffer();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(px.data()), px.size() * 4), a);
}

// Child mode: SDL's dummy video driver has no GL, so there is no Direct3D
// object.
TEST(DeviceDummyDriver, Child) {
  if (!getenv("KT_DEVICE_DUMMY")) GTEST_SKIP() << "run by DeviceDummyDriver.HasNoDirect3DObject";
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0);
  EXPECT_EQ(DeviceInterface()->create(D3D_SDK_VERSION), nullptr);
  SDL_Quit();
}

TEST(DeviceDummyDriver, HasNoDirect3DObject) {
  EXPECT_EQ(RunChild("DeviceDummyDriver.Child", {"KT_DEVICE_DUMMY=1"}), 0);
}

void ExpectMatrix(const D3DMatrix& m, const float (&want)[4][4]) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(m.m[r][c], want[r][c], 1e-6f) << r << "," << c;
}

TEST(DeviceMatrices, HelpersComputeAsD3DX) {
  D3DMatrix m;
  // Yaw, pitch and roll as the product roll * pitch * yaw of single rotations.
  const float yaw = 0.3f, pitch = -0.7f, roll = 1.1f;
  D3DXMatrixRotationYawPitchRoll(&m, yaw, pitch, roll);
  D3DMatrix rz, rx, ry, t;
  D3DXMatrixRotationZ(&rz, roll);
  D3DXMatrixIdentity(&rx);
  rx.m[1][1] = std::cos(pitch), rx.m[1][2] = std::sin(pitch), rx.m[2][1] = -std::sin(pitch), rx.m[2][2] = std::cos(pitch);
  D3DXMatrixIdentity(&ry);
  ry.m[0][0] = std::cos(yaw), ry.m[0][2] = -std::sin(yaw), ry.m[2][0] = std::sin(yaw), ry.m[2][2] = std::cos(yaw);
  D3DXMatrixMultiply(&t, &rz, &rx);
  D3DXMatrixMultiply(&t, &t, &ry);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(m.m[r][c], t.m[r][c], 1e-6f);
  // A 90 degree roll turns (1, 0) into (0, 1) about the origin.
  D3DMatrix p;
  D3DXMatrixTranslation(&p, 1, 0, 0);
  D3DXMatrixRotationYawPitchRoll(&m, 0, 0, 3.14159265f / 2);
  D3DXMatrixMultiply(&p, &p, &m);
  EXPECT_NEAR(p.m[3][0], 0.0f, 1e-6f);
  EXPECT_NEAR(p.m[3][1], 1.0f, 1e-6f);
  // The view of a character: eye (-0.5 - x, 0.5 - y, h / 2) looking down z.
  const float x = 10, y = -4, h = 480;
  const D3DVector3 eye = {-0.5f - x, 0.5f - y, h / 2}, at = {-0.5f - x, 0.5f - y, h / 2 - 1}, up = {0, -1, 0};
  D3DXMatrixLookAtLH(&m, &eye, &at, &up);
  const float view[4][4] = {{1, 0, 0, 0}, {0, -1, 0, 0}, {0, 0, -1, 0}, {0.5f + x, 0.5f - y, h / 2, 1}};
  ExpectMatrix(m, view);
  D3DXMatrixRotationZ(&m, 0.5f);
  const float c = std::cos(0.5f), s = std::sin(0.5f);
  const float rot[4][4] = {{c, s, 0, 0}, {-s, c, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  ExpectMatrix(m, rot);
}

}  // namespace
