#include "h264_decode.h"

#include <wels/codec_api.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "logging/error.h"

namespace h264_test {

Decoder::Decoder() {
  if (WelsCreateDecoder(&decoder_) != 0 || decoder_ == nullptr) fatal("no decoder instance");
  int quiet = WELS_LOG_ERROR;
  decoder_->SetOption(DECODER_OPTION_TRACE_LEVEL, &quiet);
  SDecodingParam params{};
  params.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
  if (decoder_->Initialize(&params) != 0) fatal("the decoder did not start");
}

Decoder::~Decoder() {
  decoder_->Uninitialize();
  WelsDestroyDecoder(decoder_);
}

std::optional<video::I420> Decoder::decode(std::span<const std::uint8_t> bytes) {
  unsigned char* planes[3] = {};
  SBufferInfo info{};
  DECODING_STATE state =
      decoder_->DecodeFrameNoDelay(bytes.data(), static_cast<int>(bytes.size()), planes, &info);
  if (state != dsErrorFree || info.iBufferStatus != 1) return std::nullopt;
  const SSysMEMBuffer& buffer = info.UsrData.sSystemBuffer;
  video::I420 out;
  out.width = static_cast<std::uint32_t>(buffer.iWidth);
  out.height = static_cast<std::uint32_t>(buffer.iHeight);
  out.data.resize(out.luma_size() + 2 * out.chroma_size());
  for (std::uint32_t y = 0; y < out.height; ++y)
    std::memcpy(out.y() + std::size_t{y} * out.width, planes[0] + std::size_t{y} * buffer.iStride[0],
                out.width);
  for (std::uint32_t y = 0; y < out.chroma_height(); ++y) {
    const std::size_t from = std::size_t{y} * buffer.iStride[1];
    const std::size_t to = std::size_t{y} * out.chroma_width();
    std::memcpy(out.u() + to, planes[1] + from, out.chroma_width());
    std::memcpy(out.v() + to, planes[2] + from, out.chroma_width());
  }
  return out;
}

bool has_idr_slice(std::span<const std::uint8_t> bytes) {
  // Annex B: each NAL unit follows a 00 00 01 start code; its type is the low five bits.
  for (std::size_t i = 0; i + 3 < bytes.size(); ++i) {
    if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 && (bytes[i + 3] & 0x1f) == 5) return true;
  }
  return false;
}

std::array<int, 3> rgb_at(const video::I420& picture, std::uint32_t x, std::uint32_t y) {
  const double luma = picture.y()[std::size_t{y} * picture.width + x] - 16.0;
  const std::size_t at = std::size_t{y / 2} * picture.chroma_width() + x / 2;
  const double u = picture.u()[at] - 128.0;
  const double v = picture.v()[at] - 128.0;
  auto clamp = [](double c) { return std::clamp(static_cast<int>(std::lround(c)), 0, 255); };
  return {clamp(1.164 * luma + 1.596 * v), clamp(1.164 * luma - 0.392 * u - 0.813 * v),
          clamp(1.164 * luma + 2.017 * u)};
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

}  // namespace h264_test
