// The device interface: the OpenGL device's table and the D3DX matrix
// helpers.
#include "display/device.h"

#include <cmath>

#include "platform/gl_device.h"

// Returns the OpenGL device's table, which g_deviceApi is initialised from.
const DeviceApi* DeviceInterface() { return GlDeviceApi(); }

D3DMatrix* D3DXMatrixIdentity(D3DMatrix* out) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) out->m[r][c] = r == c ? 1.0f : 0.0f;
  return out;
}

// Uses row vectors, so the offset sits in the fourth row, and (px, py, pz, 1) * M adds (x, y, z).
D3DMatrix* D3DXMatrixTranslation(D3DMatrix* out, float x, float y, float z) {
  D3DXMatrixIdentity(out);
  out->m[3][0] = x;
  out->m[3][1] = y;
  out->m[3][2] = z;
  return out;
}

// The product is built in a local matrix and copied out at the end, so out may be a or b without
// reading half-written values.
D3DMatrix* D3DXMatrixMultiply(D3DMatrix* out, const D3DMatrix* a, const D3DMatrix* b) {
  D3DMatrix r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      r.m[i][j] = a->m[i][0] * b->m[0][j] + a->m[i][1] * b->m[1][j] + a->m[i][2] * b->m[2][j] +
                  a->m[i][3] * b->m[3][j];
  *out = r;
  return out;
}

D3DMatrix* D3DXMatrixRotationYawPitchRoll(D3DMatrix* out, float yaw, float pitch, float roll) {
  const float sy = std::sin(yaw), cy = std::cos(yaw);
  const float sp = std::sin(pitch), cp = std::cos(pitch);
  const float sr = std::sin(roll), cr = std::cos(roll);
  D3DXMatrixIdentity(out);
  out->m[0][0] = cr * cy + sr * sp * sy;
  out->m[0][1] = sr * cp;
  out->m[0][2] = sr * sp * cy - cr * sy;
  out->m[1][0] = cr * sp * sy - sr * cy;
  out->m[1][1] = cr * cp;
  out->m[1][2] = sr * sy + cr * sp * cy;
  out->m[2][0] = cp * sy;
  out->m[2][1] = -sp;
  out->m[2][2] = cp * cy;
  return out;
}

D3DMatrix* D3DXMatrixRotationZ(D3DMatrix* out, float angle) {
  const float s = std::sin(angle), c = std::cos(angle);
  D3DXMatrixIdentity(out);
  out->m[0][0] = c;
  out->m[0][1] = s;
  out->m[1][0] = -s;
  out->m[1][1] = c;
  return out;
}

// A zero-length vector is returned as it is instead of dividing by zero, as when eye and at
// coincide.
static D3DVector3 Normalized(D3DVector3 v) {
  const float n = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  if (n == 0.0f) return v;
  return {v.x / n, v.y / n, v.z / n};
}

static D3DVector3 Cross(const D3DVector3& a, const D3DVector3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

static float Dot(const D3DVector3& a, const D3DVector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// z points from eye to at, x = up × z normalised, y = z × x, and the last row moves eye to the
// origin. For eye (0, 0, -5), at the origin and up (0, 1, 0): z = (0, 0, 1), x = (1, 0, 0), y =
// (0, 1, 0), and the last row is (0, 0, 5, 1).
D3DMatrix* D3DXMatrixLookAtLH(D3DMatrix* out, const D3DVector3* eye, const D3DVector3* at, const D3DVector3* up) {
  const D3DVector3 z = Normalized({at->x - eye->x, at->y - eye->y, at->z - eye->z});
  const D3DVector3 x = Normalized(Cross(*up, z));
  const D3DVector3 y = Cross(z, x);
  out->m[0][0] = x.x, out->m[0][1] = y.x, out->m[0][2] = z.x, out->m[0][3] = 0.0f;
  out->m[1][0] = x.y, out->m[1][1] = y.y, out->m[1][2] = z.y, out->m[1][3] = 0.0f;
  out->m[2][0] = x.z, out->m[2][1] = y.z, out->m[2][2] = z.z, out->m[2][3] = 0.0f;
  out->m[3][0] = -Dot(x, *eye), out->m[3][1] = -Dot(y, *eye), out->m[3][2] = -Dot(z, *eye), out->m[3][3] = 1.0f;
  return out;
}
