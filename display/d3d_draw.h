// Layer drawing on the graphics device: layer images uploaded into tile
// textures, the main window's layer tree drawn into the back buffer with
// each layer's blend mode, and the frame read back into a capture layer.
#pragma once

#include <cstdint>

#include "display/device.h"

struct LayerRecord;
struct TreeNode;

// One upload: position, size, limits, source and destination.
struct SpriteUpload {
  float x, y;
  int32_t width, height;
  int32_t mode;
  int32_t widthLimit, heightLimit;
  LayerRecord* source;
  LayerRecord* dest;
};
extern SpriteUpload g_spriteUpload;

int32_t RenderFrameD3D();
int32_t ClearRenderTarget();
int32_t DrawLayerTreeD3D(TreeNode* node);
int32_t DrawLayerD3D(LayerRecord* record, LayerRecord* mask, LayerRecord* second, int32_t enabled, int32_t mode);
// One LayerVertex: position, rhw 1, the diffuse colour and texture pair 0.
// The texture-stage, texture-factor and blend states of a blend mode for a
// layer of alpha a (0..255), set before each tile; stage 1's texture only
// where the mode blends towards the white or black texture. false when a
// blend state failed.
bool SetLayerBlendStates(D3DDevice* device, int32_t mode, int32_t a);
void FillLayerVertex(LayerVertex* v, uint32_t diffuse, float x, float y, float z, float u, float w);
void TransformLayerQuad(LayerVertex* quad, float dx, float dy, float dz);
int32_t EndEffect();
void TransOffscreen(D3DSurface* source, uint8_t* pixels, int32_t width, int32_t height);
int32_t UploadLayerImage(LayerRecord* record, uint8_t mode, uint32_t widthLimit, uint32_t heightLimit);
// Mode 0 makes new textures; another mode writes into the destination's
// textures, which must exist with the layout's sizes (else -1, nothing
// written), from a source that must hold W x H pixels.
int32_t KT_PASTESPRITE(int32_t mode);
void ReleaseLayerTextures(LayerRecord* record);
// The image command's sprite paste: the primary's pixels into the second
// layer's textures, with the second's size, sprite position and limits.
// 0, or -1 (nothing written) without a device or when the checks refuse.
int32_t PasteSpriteToLayer(TreeNode* primary, TreeNode* second);
// The primary layer drawn (with its mask or second layer) into the effect
// target, read back into the second layer's pixels at window 0's logical
// size. Nothing without a device. Always 0.
int32_t RenderLayerThroughEffect(TreeNode* primary, TreeNode* second);
// The texture-coordinate shift of a quad edge at position p for a tile of
// `size` texels: a quarter texel times the signed fraction of p.
float TexelShift(float p, int32_t size);
