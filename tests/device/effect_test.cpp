// The built-in effect: its technique, passes and parameters, the order its
// calls must come in, what Begin and End save and restore, and the passes'
// output against the model.
#include <string>

#include "device_fixture.h"

namespace {

// Each test starts with the built-in effect created on the fixture's device and its KT_ShaderTest1
// technique selected.
class EffectTest : public DeviceTest {
 public:
  void SetUp() override {
    DeviceTest::SetUp();
    // The base SetUp may skip or fail through an assertion that only returns from it, so api and
    // device cannot be relied on here after that.
    if (IsSkipped() || HasFailure()) return;
    uint32_t size = 0;
    const char* text = api->getBuiltinEffect(&size);
    ASSERT_EQ(api->createEffect(device, text, size, 0, &effect), D3D_OK);
    technique = api->getTechniqueByName(effect, "KT_ShaderTest1");
    ASSERT_NE(technique, nullptr);
    ASSERT_EQ(api->setTechnique(effect, technique), D3D_OK);
  }
  void TearDown() override {
    // api is null only when the base SetUp stopped before setting it; the effect is released
    // before the device it was made on.
    if (api) api->releaseEffect(effect);
    DeviceTest::TearDown();
  }
  // Owned by the test; released in TearDown.
  D3DEffect* effect = nullptr;
  D3DXHandle technique = nullptr;
};

// Order checks must run before any other call has opened Begin or a pass on this effect.
TEST_F(EffectTest, CallsOutOfOrderFail) {
  EXPECT_EQ(api->getTechniqueByName(effect, "KT_ShaderTest2"), nullptr);
  EXPECT_EQ(api->effectBeginPass(effect, 0), D3DERR_INVALIDCALL);  // outside Begin
  EXPECT_EQ(api->effectCommitChanges(effect), D3DERR_INVALIDCALL);
  uint32_t passes = 0;
  ASSERT_EQ(api->effectBegin(effect, &passes, 0), D3D_OK);
  // The technique has two passes, so index 2 at the next BeginPass is out of range.
  EXPECT_EQ(passes, 2u);
  EXPECT_EQ(api->effectBegin(effect, &passes, 0), D3DERR_INVALIDCALL);
  EXPECT_EQ(api->effectBeginPass(effect, 2), D3DERR_INVALIDCALL);
  ASSERT_EQ(api->effectBeginPass(effect, 0), D3D_OK);
  EXPECT_EQ(api->effectBeginPass(effect, 1), D3DERR_INVALIDCALL);  // a pass is open
  EXPECT_EQ(api->effectCommitChanges(effect), D3D_OK);
  EXPECT_EQ(api->effectEndPass(effect), D3D_OK);
  EXPECT_EQ(api->effectEndPass(effect), D3DERR_INVALIDCALL);
  EXPECT_EQ(api->effectBeginPass(effect, 1), D3D_OK);  // a new pass without EndPass of a failed draw
  EXPECT_EQ(api->effectEnd(effect), D3D_OK);
  // Once End has run there is no open Begin left to end.
  EXPECT_EQ(api->effectEnd(effect), D3DERR_INVALIDCALL);
  // Parameters by name and kind.
  EXPECT_EQ(api->effectSetFloat(effect, "KT_AlphaVal", 0.5f), D3D_OK);
  float v = 0;
  EXPECT_EQ(api->effectGetFloat(effect, "KT_AlphaVal", &v), D3D_OK);
  EXPECT_EQ(v, 0.5f);
  EXPECT_EQ(api->effectGetFloat(effect, "KT_FadeVal2", &v), D3D_OK);
  EXPECT_EQ(v, 0.0f);  // initially 0
  // Parameters are checked by kind as well as name: a texture parameter refuses a float, a float
  // refuses a texture, and an unknown name is refused.
  EXPECT_EQ(api->effectSetFloat(effect, "KT_Texture1", 1.0f), D3DERR_INVALIDCALL);
  EXPECT_EQ(api->effectSetTexture(effect, "KT_AlphaVal", nullptr), D3DERR_INVALIDCALL);
  EXPECT_EQ(api->effectSetFloat(effect, "KT_Nothing", 1.0f), D3DERR_INVALIDCALL);
}

// Sampler 0 is set to point and wrap, sampler 1 to point and mirror; pass 1 switches sampler 1 to
// linear and clamp, and End must bring back the states Begin found.
TEST_F(EffectTest, EndRestoresTheSamplersBeginSaved) {
  Sampling(0, D3DTEXF_POINT, D3DTADDRESS_WRAP);
  Sampling(1, D3DTEXF_POINT, D3DTADDRESS_MIRROR);
  ASSERT_EQ(api->effectBegin(effect, nullptr, 0), D3D_OK);
  ASSERT_EQ(api->effectBeginPass(effect, 1), D3D_OK);
  uint32_t v = 0;
  api->getSamplerState(device, 1, D3DSAMP_MINFILTER, &v);
  EXPECT_EQ(v, D3DTEXF_LINEAR);
  api->getSamplerState(device, 1, D3DSAMP_ADDRESSU, &v);
  EXPECT_EQ(v, D3DTADDRESS_CLAMP);
  api->effectEndPass(effect);
  api->effectEnd(effect);
  api->getSamplerState(device, 0, D3DSAMP_MAGFILTER, &v);
  EXPECT_EQ(v, D3DTEXF_POINT);
  api->getSamplerState(device, 1, D3DSAMP_ADDRESSV, &v);
  EXPECT_EQ(v, D3DTADDRESS_MIRROR);
}

// Each text breaks the description in a different way and must leave the out pointer null.
TEST_F(EffectTest, DescriptionsThatDoNotCompileFailTheCreation) {
  const std::string cases[] = {
      "technique T\npass P\nvoid main() { fragColor = undefined_thing; }\n",
      "technique T\n",                       // no pass
      "pass P\nvoid main() {}\n",            // no technique
      "technique T\nbogus line\npass P\nvoid main() { fragColor = vec4(1.0); }\n",
  };
  for (const auto& c : cases) {
    D3DEffect* e = nullptr;
    EXPECT_EQ(api->createEffect(device, c.data(), static_cast<uint32_t>(c.size()), 0, &e), D3DERR_INVALIDCALL) << c;
    EXPECT_EQ(e, nullptr);
  }
  // Arms the fault table so even the valid built-in text fails; TearDown's reset disarms it.
  g_deviceFaults.failAt[DEVCALL_CREATE_EFFECT] = 1;
  uint32_t size = 0;
  const char* text = api->getBuiltinEffect(&size);
  D3DEffect* e = nullptr;
  EXPECT_EQ(api->createEffect(device, text, size, 0, &e), D3DERR_INVALIDCALL);
}

// Each pass over two 16 x 16 textures drawn 1:1 at texel centres with
// blending off (within 1: fractional factors), and once more through the
// normal blend over a known destination (within 2: the pass's rounded
// output is blended again). A pass reads its texture coordinates through
// bilinear samplers, which at texel centres give the texels.
TEST_F(EffectTest, PassesMatchTheModel) {
  // Different seeds so the two textures differ at every pixel the passes mix.
  const dref::Image img1 = RandomImage(16, 16, 21), img2 = RandomImage(16, 16, 22);
  D3DTexture* t1 = Upload(img1);
  D3DTexture* t2 = Upload(img2);
  struct Case {
    const char* name;
    uint32_t pass;
    float alpha, fade, slope, weighting;
    bool blend;
  } cases[] = {
      {"cross-fade 0", 0, 1.0f, 0.0f, 0, 0, false},
      {"cross-fade half", 0, 0.75f, 0.5f, 0, 0, false},
      {"cross-fade all", 0, 1.0f, 1.0f, 0, 0, false},
      {"cross-fade weighted by alpha", 0, 0.5f, 0.25f, 0, 1, false},
      {"cross-fade weighted toward white", 0, 0.5f, 0.25f, 0, 2, false},
      {"mask at progress 0", 1, 1.0f, 0.0f, 200, 0, false},
      {"mask in between", 1, 1.0f, 128.0f * (256.0f / 200.0f + 128.0f) / 65536.0f, 200, 0, false},
      {"mask at progress 256", 1, 1.0f, 256.0f * (256.0f / 200.0f + 128.0f) / 65536.0f, 200, 0, false},
      {"mask, soft edge, weighted", 1, 0.8f, 0.6f, 3, 1, false},
      {"cross-fade over a destination", 0, 0.6f, 0.3f, 0, 0, true},
      {"mask over a destination", 1, 1.0f, 0.7f, 4, 0, true},
  };
  // Cleared into the back buffer each case; only the two blended cases read it back through the
  // blend.
  const uint32_t dest = 0xC0306090;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Turned off each time because a blended case leaves blending on for the next one.
    api->setRenderState(device, D3DRS_ALPHABLENDENABLE, 0);
    api->clear(device, 0, nullptr, D3DCLEAR_TARGET, dest, 1.0f, 0);
    ASSERT_EQ(api->effectBegin(effect, nullptr, 0), D3D_OK);
    // The pass is expected to draw its own output even with the pixel shader cleared between Begin
    // and BeginPass.
    ASSERT_EQ(api->setPixelShader(device, nullptr), D3D_OK);
    ASSERT_EQ(api->effectBeginPass(effect, c.pass), D3D_OK);
    // Set after BeginPass, so the pass is expected to keep blend states set after it starts.
    if (c.blend) Blend(true, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD);
    api->effectSetTexture(effect, "KT_Texture1", t1);
    api->effectSetTexture(effect, "KT_Texture2", t2);
    api->effectSetFloat(effect, "KT_AlphaVal", c.alpha);
    api->effectSetFloat(effect, "KT_FadeVal", c.fade);
    api->effectSetFloat(effect, "KT_FadeVal2", c.slope);
    api->effectSetFloat(effect, "KT_Weighting", c.weighting);
    // Parameter and texture changes made inside an open pass reach the draw only through
    // CommitChanges.
    ASSERT_EQ(api->effectCommitChanges(effect), D3D_OK);
    // Default white diffuse; the quad covers pixels 0 to 15 in both directions at texel centres.
    ASSERT_EQ(Quad(-0.5f, -0.5f, 15.5f, 15.5f, 0, 0, 1, 1), D3D_OK);
    api->effectEndPass(effect);
    api->effectEnd(effect);
    const auto px = ReadBackBuffer();
    int wrong = 0;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        const dref::Rgba a = dref::Unpack(img1.At(x, y)), b = dref::Unpack(img2.At(x, y));
        dref::Rgba out = c.pass == 0 ? dref::Pass0(a, b, c.fade, c.alpha, static_cast<int>(c.weighting))
                                     : dref::Pass1(a, b, c.fade, c.slope, c.alpha, static_cast<int>(c.weighting));
        int tolerance = 1;
        if (c.blend) {
          // Rounds the model's pass output to 8 bits per channel as the device stores it before
          // blending, which is why the tolerance rises to 2.
          out = dref::Unpack(dref::Pack(out));
          out = dref::Blend(out, dref::Unpack(dest), D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD);
          tolerance = 2;
        }
        const uint32_t want = dref::Pack(out), got = px[y * kSize + x];
        if (ChannelDistance(want, got) > tolerance && wrong++ < 5)
          ADD_FAILURE() << x << "," << y << std::hex << " want " << want << " got " << got;
      }
    // Progress 0 hides everything; progress 256 with slope 200 shows every pixel.
    if (std::string(c.name) == "mask at progress 0") {
      // Only row 0 is checked for the alpha extremes.
      for (int x = 0; x < 16; ++x) EXPECT_EQ(px[x] >> 24, 0u);
    }
    // Here the fade is 256 * (256 / 200 + 128) / 65536, about 0.505, while the "in between" case
    // uses 128 in place of 256, about 0.2525.
    if (std::string(c.name) == "mask at progress 256") {
      // The pass is expected to keep texture 1's alpha unchanged at every pixel of row 0.
      for (int x = 0; x < 16; ++x) EXPECT_EQ(px[x] >> 24, img1.At(x, 0) >> 24);
    }
  }
  // A stage without texture reads 0: the pass over no second texture.
  api->setRenderState(device, D3DRS_ALPHABLENDENABLE, 0);
  // Return values go unchecked here; only pixel 3 of the final draw is compared, expected to be
  // all zero with KT_Texture2 unset, fade 1, alpha 1 and weighting 0.
  api->effectBegin(effect, nullptr, 0);
  api->effectBeginPass(effect, 0);
  api->effectSetTexture(effect, "KT_Texture2", nullptr);
  api->effectSetFloat(effect, "KT_FadeVal", 1.0f);
  api->effectSetFloat(effect, "KT_AlphaVal", 1.0f);
  api->effectSetFloat(effect, "KT_Weighting", 0.0f);
  api->effectCommitChanges(effect);
  Quad(-0.5f, -0.5f, 15.5f, 15.5f, 0, 0, 1, 1);
  api->effectEndPass(effect);
  api->effectEnd(effect);
  EXPECT_EQ(ReadBackBuffer()[3], 0u);
  // Texture 1 is unset from the effect before both textures are released.
  api->effectSetTexture(effect, "KT_Texture1", nullptr);
  api->releaseTexture(t1);
  api->releaseTexture(t2);
}

// A draw before, during and after the life of a second effect must each give its plain diffuse
// colour; any program left in use by creating or releasing that effect would change pixels 1 or 2.
TEST_F(EffectTest, MakingAnEffectOrAStageSetBetweenDrawsKeepsTheProgramInUse) {
  DiffuseOnly();
  api->clear(device, 0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
  ASSERT_EQ(Quad(-0.5f, -0.5f, 0.5f, 0.5f, 0, 0, 1, 1, 0xFF112233), D3D_OK);
  uint32_t size = 0;
  const char* text = api->getBuiltinEffect(&size);
  D3DEffect* second = nullptr;
  ASSERT_EQ(api->createEffect(device, text, size, 0, &second), D3D_OK);
  ASSERT_EQ(Quad(0.5f, -0.5f, 1.5f, 0.5f, 0, 0, 1, 1, 0xFF445566), D3D_OK);
  api->releaseEffect(second);
  ASSERT_EQ(Quad(1.5f, -0.5f, 2.5f, 0.5f, 0, 0, 1, 1, 0xFF778899), D3D_OK);
  const auto px = ReadBackBuffer();
  EXPECT_EQ(px[0], 0xFF112233u);
  EXPECT_EQ(px[1], 0xFF445566u);
  EXPECT_EQ(px[2], 0xFF778899u);
}

// The back buffer belongs to the old device, so it is released before that device and fetched
// again from the new one for TearDown to release.
TEST_F(EffectTest, AnEffectOfAReleasedDeviceRefusesEveryCall) {
  api->releaseSurface(backBuffer);
  backBuffer = nullptr;
  api->releaseDevice(device);
  device = MakeDevice(kSize, kSize);
  ASSERT_NE(device, nullptr);
  api->getBackBuffer(device, 0, 0, D3DBACKBUFFER_TYPE_MONO, &backBuffer);
  // The effect was made on the released device, so even Begin on it is refused and no handle is
  // returned by name.
  EXPECT_EQ(api->effectBegin(effect, nullptr, 0), D3DERR_INVALIDCALL);
  EXPECT_EQ(api->effectSetFloat(effect, "KT_AlphaVal", 1.0f), D3DERR_INVALIDCALL);
  EXPECT_EQ(api->getTechniqueByName(effect, "KT_ShaderTest1"), nullptr);
}

}  // namespace
