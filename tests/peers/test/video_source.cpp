#include "video_source.h"

#include <wels/codec_api.h>

#include <cstdlib>

namespace video_source {

png::Image test_pattern(std::uint32_t width, std::uint32_t height, std::uint32_t shift) {
  // Saturated bars 32 pixels wide in the top half, a horizontal grey ramp below.
  static constexpr std::uint8_t BARS[][3] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                                             {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {16, 16, 16}};
  png::Image image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 3)};
  for (std::uint32_t row = 0; row < height; ++row) {
    for (std::uint32_t col = 0; col < width; ++col) {
      std::uint8_t* pixel = &image.rgb[(std::size_t{row} * width + col) * 3];
      if (row < height / 2) {
        const auto& bar = BARS[((col + shift) / 32) % 8];
        pixel[0] = bar[0];
        pixel[1] = bar[1];
        pixel[2] = bar[2];
      } else {
        auto level = static_cast<std::uint8_t>(col * 255 / (width - 1));
        pixel[0] = pixel[1] = pixel[2] = level;
      }
    }
  }
  return image;
}

h264::Yuv to_i420(const png::Image& image) {
  h264::Yuv out{image.width, image.height, {}, {}, {}};
  std::uint32_t chroma_width = image.width / 2;
  out.y.resize(std::size_t{image.width} * image.height);
  out.u.resize(std::size_t{chroma_width} * (image.height / 2));
  out.v.resize(out.u.size());
  auto at = [&](std::uint32_t row, std::uint32_t col) {
    return &image.rgb[(std::size_t{row} * image.width + col) * 3];
  };
  for (std::uint32_t row = 0; row < image.height; ++row)
    for (std::uint32_t col = 0; col < image.width; ++col) {
      const std::uint8_t* p = at(row, col);
      out.y[std::size_t{row} * image.width + col] =
          static_cast<std::uint8_t>(((66 * p[0] + 129 * p[1] + 25 * p[2]) >> 8) + 16);
    }
  for (std::uint32_t row = 0; row < image.height / 2; ++row)
    for (std::uint32_t col = 0; col < chroma_width; ++col) {
      int sum[3] = {};
      for (auto [dy, dx] : {std::pair{0u, 0u}, {0u, 1u}, {1u, 0u}, {1u, 1u}})
        for (int c = 0; c < 3; ++c) sum[c] += at(row * 2 + dy, col * 2 + dx)[c];
      int r = (sum[0] + 2) >> 2, g = (sum[1] + 2) >> 2, b = (sum[2] + 2) >> 2;
      std::size_t i = std::size_t{row} * chroma_width + col;
      out.u[i] = static_cast<std::uint8_t>(((-38 * r - 74 * g + 112 * b) >> 8) + 128);
      out.v[i] = static_cast<std::uint8_t>(((112 * r - 94 * g - 18 * b) >> 8) + 128);
    }
  return out;
}

Difference compare(const png::Image& a, const png::Image& b) {
  Difference out;
  if (a.rgb.size() != b.rgb.size() || a.rgb.empty()) return {255, 255};
  double total = 0;
  for (std::size_t i = 0; i < a.rgb.size(); ++i) {
    int d = std::abs(int{a.rgb[i]} - int{b.rgb[i]});
    total += d;
    out.largest = std::max(out.largest, d);
  }
  out.mean = total / static_cast<double>(a.rgb.size());
  return out;
}

void Encoder::Release::operator()(ISVCEncoder* encoder) const {
  encoder->Uninitialize();
  WelsDestroySVCEncoder(encoder);
}

Result<Encoder> Encoder::make(std::uint32_t width, std::uint32_t height) {
  ISVCEncoder* raw = nullptr;
  if (WelsCreateSVCEncoder(&raw) != 0 || raw == nullptr)
    return io_error(ErrorKind::Other, "couldn't create the H.264 encoder");
  Encoder encoder(raw, width, height);
  int quiet = WELS_LOG_QUIET;
  raw->SetOption(ENCODER_OPTION_TRACE_LEVEL, &quiet);
  // The host's settings; everything else as the library has it.
  SEncParamExt param{};
  raw->GetDefaultParams(&param);
  param.iUsageType = SCREEN_CONTENT_REAL_TIME;
  param.iPicWidth = static_cast<int>(width);
  param.iPicHeight = static_cast<int>(height);
  param.iTargetBitrate = 4'000'000;
  param.fMaxFrameRate = 30.0f;
  param.sSpatialLayers[0].iVideoWidth = param.iPicWidth;
  param.sSpatialLayers[0].iVideoHeight = param.iPicHeight;
  param.sSpatialLayers[0].fFrameRate = param.fMaxFrameRate;
  param.sSpatialLayers[0].iSpatialBitrate = param.iTargetBitrate;
  if (raw->InitializeExt(&param) != 0)
    return io_error(ErrorKind::Other, "couldn't initialise the H.264 encoder");
  int format = videoFormatI420;
  raw->SetOption(ENCODER_OPTION_DATAFORMAT, &format);
  return encoder;
}

Encoder::~Encoder() = default;

Result<Message::Video> Encoder::encode(const png::Image& image, bool keyframe) {
  auto yuv = to_i420(image);
  SSourcePicture picture{};
  picture.iColorFormat = videoFormatI420;
  picture.iPicWidth = static_cast<int>(width_);
  picture.iPicHeight = static_cast<int>(height_);
  picture.iStride[0] = static_cast<int>(width_);
  picture.iStride[1] = picture.iStride[2] = static_cast<int>(width_ / 2);
  picture.pData[0] = yuv.y.data();
  picture.pData[1] = yuv.u.data();
  picture.pData[2] = yuv.v.data();
  if (keyframe) encoder_->ForceIntraFrame(true);
  SFrameBSInfo info{};
  if (encoder_->EncodeFrame(&picture, &info) != cmResultSuccess)
    return io_error(ErrorKind::Other, "H.264 encoding failed");
  Message::Video video{width_, height_, info.eFrameType == videoFrameTypeIDR, {}};
  for (int layer = 0; layer < info.iLayerNum; ++layer) {
    const auto& bits = info.sLayerInfo[layer];
    std::size_t size = 0;
    for (int nal = 0; nal < bits.iNalCount; ++nal)
      size += static_cast<std::size_t>(bits.pNalLengthInByte[nal]);
    video.data.insert(video.data.end(), bits.pBsBuf, bits.pBsBuf + size);
  }
  return video;
}

}  // namespace video_source
