#include "h264_decode.h"

#include <wels/codec_api.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "text/textfmt.h"

namespace h264 {
namespace {

void copy_plane(const std::uint8_t* from, int stride, std::uint32_t width, std::uint32_t height,
                std::uint8_t* to) {
  for (std::uint32_t row = 0; row < height; ++row)
    std::memcpy(to + std::size_t{row} * width, from + std::size_t{row} * stride, width);
}

std::uint8_t clamp_byte(int value) { return static_cast<std::uint8_t>(std::clamp(value, 0, 255)); }

}  // namespace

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
  if (raw->Initialize(&param) != 0) {
    WelsDestroyDecoder(raw);
    return io_error(ErrorKind::Other, "couldn't initialise the H.264 decoder");
  }
  return Decoder(raw);
}

Decoder::~Decoder() = default;

Result<std::optional<video::I420>> Decoder::decode(std::span<const std::uint8_t> access_unit) {
  if (access_unit.empty()) return std::nullopt;
  unsigned char* planes[3] = {};
  SBufferInfo info{};
  auto status =
      decoder_->DecodeFrameNoDelay(access_unit.data(), static_cast<int>(access_unit.size()), planes, &info);
  if (status != dsErrorFree)
    return io_error(ErrorKind::InvalidData, textfmt::format("H.264 decoding failed (state {})", int{status}));
  if (info.iBufferStatus != 1) return std::nullopt;
  const auto& buffer = info.UsrData.sSystemBuffer;
  video::I420 out;
  out.width = static_cast<std::uint32_t>(buffer.iWidth);
  out.height = static_cast<std::uint32_t>(buffer.iHeight);
  out.data.resize(out.luma_size() + 2 * out.chroma_size());
  copy_plane(info.pDst[0], buffer.iStride[0], out.width, out.height, out.y());
  copy_plane(info.pDst[1], buffer.iStride[1], out.chroma_width(), out.chroma_height(), out.u());
  copy_plane(info.pDst[2], buffer.iStride[1], out.chroma_width(), out.chroma_height(), out.v());
  return out;
}

std::array<int, 3> rgb_at(const video::I420& picture, std::uint32_t x, std::uint32_t y) {
  const std::size_t chroma = std::size_t{y / 2} * picture.chroma_width() + x / 2;
  const int c = 298 * (picture.y()[std::size_t{y} * picture.width + x] - 16);
  const int d = picture.u()[chroma] - 128;
  const int e = picture.v()[chroma] - 128;
  return {clamp_byte((c + 409 * e + 128) >> 8), clamp_byte((c - 100 * d - 208 * e + 128) >> 8),
          clamp_byte((c + 516 * d + 128) >> 8)};
}

std::vector<std::uint8_t> to_rgb(const video::I420& picture) {
  std::vector<std::uint8_t> rgb;
  rgb.reserve(std::size_t{picture.width} * picture.height * 3);
  for (std::uint32_t y = 0; y < picture.height; ++y)
    for (std::uint32_t x = 0; x < picture.width; ++x) {
      for (int channel : rgb_at(picture, x, y)) rgb.push_back(static_cast<std::uint8_t>(channel));
    }
  return rgb;
}

bool has_idr_slice(std::span<const std::uint8_t> bytes) {
  // Annex B: each NAL unit follows a 00 00 01 start code; its type is the low five bits.
  for (std::size_t i = 0; i + 3 < bytes.size(); ++i) {
    if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 && (bytes[i + 3] & 0x1f) == 5) return true;
  }
  return false;
}

double mean_plane_difference(const video::I420& a, const video::I420& b) {
  if (a.width != b.width || a.height != b.height || a.data.empty()) return 256;
  double total = 0;
  for (std::size_t i = 0; i < a.data.size(); ++i) total += std::abs(a.data[i] - b.data[i]);
  return total / static_cast<double>(a.data.size());
}

bool within(const std::array<int, 3>& a, const std::array<int, 3>& b, int tolerance) {
  for (int c = 0; c < 3; ++c)
    if (std::abs(a[c] - b[c]) > tolerance) return false;
  return true;
}

}  // namespace h264
