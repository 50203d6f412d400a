/*
 * Wraps the OpenH264 decoder for the test viewer and converts its pictures to packed RGB.
 * Decoder::make builds and configures the library decoder, and the unique_ptr's Release tears it
 * down. decode feeds one access unit and copies any finished picture out of the library's strided
 * buffers into a tightly packed Yuv. to_rgb then turns that Yuv into interleaved RGB.
 */
#include "h264.h"

#include <wels/codec_api.h>

#include <algorithm>
#include <cstring>

#include "text/textfmt.h"

namespace h264 {
namespace {

// Drops the stride padding row by row. For example, a 640-wide row in a 672-byte stride becomes
// 640 consecutive bytes in `to`.
void copy_plane(const std::uint8_t* from, int stride, std::uint32_t width, std::uint32_t height,
                std::vector<std::uint8_t>& to) {
  to.resize(std::size_t{width} * height);
  for (std::uint32_t row = 0; row < height; ++row)
    std::memcpy(to.data() + std::size_t{row} * width, from + std::size_t{row} * stride, width);
}

// Clamps before the narrowing cast, so out-of-range results such as -3 or 300 become 0 or 255
// instead of wrapping.
std::uint8_t clamp_byte(int value) { return static_cast<std::uint8_t>(std::clamp(value, 0, 255)); }

}  // namespace

// The decoder is uninitialised before it is destroyed; unique_ptr calls this only for a non-null
// pointer.
void Decoder::Release::operator()(ISVCDecoder* decoder) const {
  decoder->Uninitialize();
  WelsDestroyDecoder(decoder);
}

Result<Decoder> Decoder::make() {
  ISVCDecoder* raw = nullptr;
  if (WelsCreateDecoder(&raw) != 0 || raw == nullptr)
    return io_error(ErrorKind::Other, "couldn't create the H.264 decoder");
  // Our own error reports say what went wrong; the library's log lines would only repeat them.
  int quiet = WELS_LOG_QUIET;
  raw->SetOption(DECODER_OPTION_TRACE_LEVEL, &quiet);
  SDecodingParam param{};
  param.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
  // A picture whose reference is missing fails instead of showing a guess: the viewer then asks
  // for a keyframe.
  param.eEcActiveIdc = ERROR_CON_DISABLE;
  // The decoder is not yet owned by a Decoder here, so it has to be destroyed by hand on this
  // path.
  if (raw->Initialize(&param) != 0) {
    WelsDestroyDecoder(raw);
    return io_error(ErrorKind::Other, "couldn't initialise the H.264 decoder");
  }
  return Decoder(raw);
}

Decoder::~Decoder() = default;

Result<std::optional<Yuv>> Decoder::decode(std::span<const std::uint8_t> access_unit) {
  // An empty unit never reaches the library and simply completes no picture.
  if (access_unit.empty()) return std::nullopt;
  unsigned char* planes[3] = {};
  SBufferInfo info{};
  auto status =
      decoder_->DecodeFrameNoDelay(access_unit.data(), static_cast<int>(access_unit.size()), planes, &info);
  if (status != dsErrorFree)
    return io_error(ErrorKind::InvalidData, textfmt::format("H.264 decoding failed (state {})", int{status}));
  // A status of 1 means the call produced a picture; anything else means the unit was consumed
  // without one.
  if (info.iBufferStatus != 1) return std::nullopt;
  const auto& buffer = info.UsrData.sSystemBuffer;
  Yuv out;
  out.width = static_cast<std::uint32_t>(buffer.iWidth);
  out.height = static_cast<std::uint32_t>(buffer.iHeight);
  // Chroma is subsampled 2×2 with rounding up, so a 5×3 picture has 3×2 chroma planes.
  std::uint32_t chroma_width = (out.width + 1) / 2;
  std::uint32_t chroma_height = (out.height + 1) / 2;
  copy_plane(info.pDst[0], buffer.iStride[0], out.width, out.height, out.y);
  copy_plane(info.pDst[1], buffer.iStride[1], chroma_width, chroma_height, out.u);
  // V is read with the same stride as U, iStride[1].
  copy_plane(info.pDst[2], buffer.iStride[1], chroma_width, chroma_height, out.v);
  return out;
}

// Fixed-point BT.601 limited range scaled by 256. With Y=16 and U=V=128, c=0, so every channel is
// (0+128)>>8=0, which is black. With Y=235, c=65262, so the result is (65262+128)>>8=255.
std::vector<std::uint8_t> to_rgb(const Yuv& picture) {
  std::vector<std::uint8_t> rgb(std::size_t{picture.width} * picture.height * 3);
  std::uint32_t chroma_width = (picture.width + 1) / 2;
  for (std::uint32_t row = 0; row < picture.height; ++row) {
    for (std::uint32_t col = 0; col < picture.width; ++col) {
      // Each chroma sample covers a 2×2 block. At row 3, col 5 of a 9-wide picture, chroma_width
      // is 5 and the index is 1*5+2=7.
      std::size_t chroma = std::size_t{row / 2} * chroma_width + col / 2;
      int c = 298 * (picture.y[std::size_t{row} * picture.width + col] - 16);
      int d = picture.u[chroma] - 128;
      int e = picture.v[chroma] - 128;
      std::uint8_t* pixel = &rgb[(std::size_t{row} * picture.width + col) * 3];
      pixel[0] = clamp_byte((c + 409 * e + 128) >> 8);
      pixel[1] = clamp_byte((c - 100 * d - 208 * e + 128) >> 8);
      pixel[2] = clamp_byte((c + 516 * d + 128) >> 8);
    }
  }
  return rgb;
}

}  // namespace h264
