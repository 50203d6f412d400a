/*
 * Wraps one OpenH264 encoder behind a small C++ interface. prepare creates and initialises a
 * library encoder for one picture size, and replaces the held one only once the new one has
 * initialised. encode hands an I420 picture's three planes to the library and copies every layer's
 * NAL bytes into one buffer. prepare must have succeeded for the picture's size before force_intra
 * or encode, which otherwise stop the program. Library error codes become text through
 * library_text.
 */
#include "video/encode.h"

#include <wels/codec_api.h>

#include <cstring>

#include "platform/threads.h"
#include "text/textfmt.h"

namespace video {
namespace {

// Four known codes get words; any other code is shown as its number.
std::string library_text(int code) {
  switch (code) {
    case cmInitParaError:
      return "invalid parameters";
    case cmMallocMemeError:
      return "out of memory";
    case cmInitExpected:
      return "the encoder is not initialised";
    case cmUnsupportedData:
      return "unsupported data";
    default:
      return textfmt::format("error code {}", code);
  }
}

// A layer's byte count is the sum of its NAL unit lengths; encode copies that many bytes from the
// layer's pBsBuf as one run.
std::size_t layer_size(const SLayerBSInfo& layer) {
  std::size_t size = 0;
  for (int nal = 0; nal < layer.iNalCount; ++nal)
    size += static_cast<std::size_t>(layer.pNalLengthInByte[nal]);
  return size;
}

}  // namespace

// Deleter for the unique_ptr: it uninitialises the library encoder first, then destroys the
// instance.
void Encoder::Release::operator()(ISVCEncoder* encoder) const {
  encoder->Uninitialize();
  WelsDestroySVCEncoder(encoder);
}

Result<bool> Encoder::prepare(std::uint32_t width, std::uint32_t height) {
  // When an encoder exists for the same size, it is kept along with its state, and the call
  // returns false.
  if (encoder_ && width == width_ && height == height_) return false;
  ISVCEncoder* raw = nullptr;
  if (WelsCreateSVCEncoder(&raw) != 0 || raw == nullptr)
    return io_error(ErrorKind::Other, "no encoder instance");
  // The new encoder is owned from here, so each early return below releases it through Release.
  std::unique_ptr<ISVCEncoder, Release> encoder(raw);
  // The library's warnings about settings it adjusts itself would go to standard error, which is
  // the log's; its errors come back as codes.
  int quiet = WELS_LOG_ERROR;
  encoder->SetOption(ENCODER_OPTION_TRACE_LEVEL, &quiet);
  SEncParamBase params{};
  params.iUsageType = SCREEN_CONTENT_REAL_TIME;
  params.iPicWidth = static_cast<int>(width);
  params.iPicHeight = static_cast<int>(height);
  params.iTargetBitrate = TARGET_BITRATE;
  params.iRCMode = RC_QUALITY_MODE;  // the library's own default
  params.fMaxFrameRate = MAX_FRAME_RATE;
  if (int code = encoder->Initialize(&params); code != cmResultSuccess) {
    // Release calls Uninitialize, which is harmless on an encoder that never started.
    return io_error(ErrorKind::Other, library_text(code));
  }
  int format = videoFormatI420;
  encoder->SetOption(ENCODER_OPTION_DATAFORMAT, &format);
  // Only now is the previous encoder replaced, and released by the move assignment. A failure
  // above therefore leaves the old encoder, width_ and height_ untouched.
  encoder_ = std::move(encoder);
  width_ = width;
  height_ = height;
  return true;
}

void Encoder::force_intra() {
  if (!encoder_) fatal("Encoder::force_intra: no encoder prepared");
  encoder_->ForceIntraFrame(true);
}

// The size must match exactly: a 1280×720 picture on an encoder prepared for 1920×1080 stops the
// program rather than returning an error.
Result<EncodedPicture> Encoder::encode(const I420& picture) {
  if (!encoder_ || picture.width != width_ || picture.height != height_)
    fatal("Encoder::encode: no encoder prepared for a picture of this size");
  SSourcePicture source{};
  source.iColorFormat = videoFormatI420;
  source.iPicWidth = static_cast<int>(width_);
  source.iPicHeight = static_cast<int>(height_);
  // Strides follow I420's packed layout: a width of 1920 gives a luma stride of 1920 and chroma
  // strides of 960.
  source.iStride[0] = static_cast<int>(picture.width);
  source.iStride[1] = static_cast<int>(picture.chroma_width());
  source.iStride[2] = static_cast<int>(picture.chroma_width());
  // The library takes non-const planes but only reads them.
  source.pData[0] = const_cast<std::uint8_t*>(picture.y());
  source.pData[1] = const_cast<std::uint8_t*>(picture.u());
  source.pData[2] = const_cast<std::uint8_t*>(picture.v());
  source.uiTimeStamp = 0;
  SFrameBSInfo info{};
  if (int code = encoder_->EncodeFrame(&source, &info); code != cmResultSuccess) {
    return io_error(ErrorKind::Other, library_text(code));
  }
  EncodedPicture out;
  out.keyframe = info.eFrameType == videoFrameTypeIDR || info.eFrameType == videoFrameTypeI;
  // A skipped picture returns empty data with keyframe false, and the caller sends nothing for it.
  if (info.eFrameType == videoFrameTypeSkip) return out;
  // Sized first so the bytes land in one allocation.
  std::size_t total = 0;
  for (int layer = 0; layer < info.iLayerNum; ++layer) total += layer_size(info.sLayerInfo[layer]);
  out.data.resize(total);
  std::size_t at = 0;
  for (int layer = 0; layer < info.iLayerNum; ++layer) {
    const std::size_t size = layer_size(info.sLayerInfo[layer]);
    if (size == 0) continue;
    std::memcpy(out.data.data() + at, info.sLayerInfo[layer].pBsBuf, size);
    // After the loop, at equals total, so the buffer is filled exactly.
    at += size;
  }
  return out;
}

}  // namespace video
