// The device interface the renderer and the E-mote driver draw through: the
// table of platform/device_api.h (the OpenGL device's), the declaration of
// LayerVertex and the single-precision D3DX matrix helpers.
#pragma once

#include "platform/device_api.h"

// The device table the program draws through.
const DeviceApi* DeviceInterface();

// The element list of LayerVertex: position with rhw, the diffuse colour and
// eight texture-coordinate pairs, then the end mark.
inline constexpr D3DVertexElement kLayerVertexElements[11] = {
    {0, 0, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITIONT, 0},
    {0, 16, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0},
    {0, 20, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
    {0, 28, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 1},
    {0, 36, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 2},
    {0, 44, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 3},
    {0, 52, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 4},
    {0, 60, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 5},
    {0, 68, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 6},
    {0, 76, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 7},
    D3DDECL_END,
};

// D3DX's matrix helpers, in single precision and in the order D3DX computes
// them (row vectors: a position p becomes p * M). Each writes `out` and
// returns it; `out` may be one of the inputs.
D3DMatrix* D3DXMatrixIdentity(D3DMatrix* out);
D3DMatrix* D3DXMatrixTranslation(D3DMatrix* out, float x, float y, float z);
// out = a * b.
D3DMatrix* D3DXMatrixMultiply(D3DMatrix* out, const D3DMatrix* a, const D3DMatrix* b);
// Roll about z, then pitch about x, then yaw about y (radians):
// _11 = cr*cy + sr*sp*sy, _12 = sr*cp, _13 = sr*sp*cy - cr*sy,
// _21 = cr*sp*sy - sr*cy, _22 = cr*cp, _23 = sr*sy + cr*sp*cy,
// _31 = cp*sy, _32 = -sp, _33 = cp*cy.
D3DMatrix* D3DXMatrixRotationYawPitchRoll(D3DMatrix* out, float yaw, float pitch, float roll);
// [[c, s, 0, 0], [-s, c, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]].
D3DMatrix* D3DXMatrixRotationZ(D3DMatrix* out, float angle);
// The left-handed view matrix looking from eye at `at` with `up`.
D3DMatrix* D3DXMatrixLookAtLH(D3DMatrix* out, const D3DVector3* eye, const D3DVector3* at, const D3DVector3* up);
