/*
 * Produces what a host would send the test viewer: a synthetic screen image, its I420 conversion,
 * and an H.264 frame made with the wels encoder. test_pattern builds the image, and
 * Encoder::encode converts it with to_i420 before handing the planes to the library. Encoder::make
 * creates and configures the library encoder, and Release tears it down. compare scores how far a
 * decoded picture drifted from the image it came from.
 */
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
        // With shift 0, column 70 gives (70 / 32) % 8 = 2, the third bar. Raising shift slides the
        // bars left and wraps them around after eight bars.
        const auto& bar = BARS[((col + shift) / 32) % 8];
        pixel[0] = bar[0];
        pixel[1] = bar[1];
        pixel[2] = bar[2];
      } else {
        // The ramp runs from 0 at the first column to 255 at the last. For a width of 320, column
        // 319 gives 319 * 255 / 319 = 255.
        auto level = static_cast<std::uint8_t>(col * 255 / (width - 1));
        pixel[0] = pixel[1] = pixel[2] = level;
      }
    }
  }
  return image;
}

video::I420 to_i420(const png::Image& image) {
  std::vector<std::uint8_t> rgba;
  rgba.reserve(std::size_t{image.width} * image.height * 4);
  // rgba_to_i420 reads four bytes per pixel, so each RGB triple gets an opaque alpha of 255. The i
  // + 2 bound skips a trailing incomplete triple.
  for (std::size_t i = 0; i + 2 < image.rgb.size(); i += 3)
    rgba.insert(rgba.end(), {image.rgb[i], image.rgb[i + 1], image.rgb[i + 2], 255});
  video::I420 out;
  video::rgba_to_i420(rgba, image.width, image.height, out);
  return out;
}

Difference compare(const png::Image& a, const png::Image& b) {
  Difference out;
  // Images of different sizes, or empty ones, get the worst possible score instead of a per-byte
  // comparison.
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
  // The encoder is uninitialised first and only then destroyed.
  encoder->Uninitialize();
  WelsDestroySVCEncoder(encoder);
}

Result<Encoder> Encoder::make(std::uint32_t width, std::uint32_t height) {
  ISVCEncoder* raw = nullptr;
  if (WelsCreateSVCEncoder(&raw) != 0 || raw == nullptr)
    return io_error(ErrorKind::Other, "couldn't create the H.264 encoder");
  // Wrapping raw before initialisation means the failure return below still frees it through
  // Release.
  Encoder encoder(raw, width, height);
  int quiet = WELS_LOG_QUIET;
  raw->SetOption(ENCODER_OPTION_TRACE_LEVEL, &quiet);
  // The host's settings; everything else as the library has it.
  SEncParamExt param{};
  // The library fills in its defaults, and only the fields below are overridden.
  raw->GetDefaultParams(&param);
  param.iUsageType = SCREEN_CONTENT_REAL_TIME;
  param.iPicWidth = static_cast<int>(width);
  param.iPicHeight = static_cast<int>(height);
  param.iTargetBitrate = 4'000'000;
  param.fMaxFrameRate = 30.0f;
  // Layer 0 must repeat the picture size, frame rate and bitrate, or it would keep the defaults.
  param.sSpatialLayers[0].iVideoWidth = param.iPicWidth;
  param.sSpatialLayers[0].iVideoHeight = param.iPicHeight;
  param.sSpatialLayers[0].fFrameRate = param.fMaxFrameRate;
  param.sSpatialLayers[0].iSpatialBitrate = param.iTargetBitrate;
  if (raw->InitializeExt(&param) != 0)
    return io_error(ErrorKind::Other, "couldn't initialise the H.264 encoder");
  int format = videoFormatI420;
  // This tells the encoder that frames arrive as I420, matching what encode passes.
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
  // The Y plane's stride is the picture width, and both chroma planes use the chroma width.
  picture.iStride[1] = picture.iStride[2] = static_cast<int>(yuv.chroma_width());
  picture.pData[0] = yuv.y();
  picture.pData[1] = yuv.u();
  picture.pData[2] = yuv.v();
  if (keyframe) encoder_->ForceIntraFrame(true);
  SFrameBSInfo info{};
  if (encoder_->EncodeFrame(&picture, &info) != cmResultSuccess)
    return io_error(ErrorKind::Other, "H.264 encoding failed");
  // The keyframe flag comes from the frame type the encoder reports, not from the request.
  Message::Video video{width_, height_, info.eFrameType == videoFrameTypeIDR, {}};
  for (int layer = 0; layer < info.iLayerNum; ++layer) {
    const auto& bits = info.sLayerInfo[layer];
    std::size_t size = 0;
    // Each layer's NAL units sit back to back in pBsBuf, so the sum of their lengths covers the
    // whole layer. All layers are appended into one buffer.
    for (int nal = 0; nal < bits.iNalCount; ++nal)
      size += static_cast<std::size_t>(bits.pNalLengthInByte[nal]);
    video.data.insert(video.data.end(), bits.pBsBuf, bits.pBsBuf + size);
  }
  return video;
}

}  // namespace video_source
