/*
 * Turns a shared secret into an encrypted channel: handshake runs the SPAKE2 exchange over a
 * duplicate of the stream, derive_keys expands the session secret into one key per direction, and
 * each half gets its own stream duplicate with the matching key. send and recv then seal one
 * Message per frame under a nonce taken from the half's counter, so both ends must handle the
 * frames of a direction in the same order for their counters to agree.
 */
#include "secure/secure.h"

#include <sodium.h>

#include "platform/crypto_init.h"
#include "secure/hkdf.h"
#include "secure/labels.h"
#include "wire/wire.h"

namespace secure {

namespace {

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::array<std::uint8_t, NONCE_LEN> nonce_for(std::uint64_t counter) {
  std::array<std::uint8_t, NONCE_LEN> nonce{};
  // Eight bytes fill indices 11 down to 4; e.g. counter 258 (0x0102) gives ten zero bytes, then 01
  // 02.
  for (std::size_t i = 0; i < 8; ++i)
    nonce[NONCE_LEN - 1 - i] = static_cast<std::uint8_t>(counter >> (8 * i));
  return nonce;
}

std::string host_identity(std::string_view host_device_id) {
  std::string id(labels::HOST_IDENTITY_PREFIX);
  id.append(host_device_id);
  return id;
}

Result<DirectionKeys> derive_keys(const spake2::Key& session_secret) {
  DirectionKeys keys;
  // Empty salt; both expansions share this one pseudorandom key and differ only in their info
  // label.
  auto prk = hkdf::extract({}, session_secret.span());
  bool ok = hkdf::expand(prk, as_bytes(labels::KEY_INFO_VIEWER_TO_HOST), keys.viewer_to_host.span()) &&
            hkdf::expand(prk, as_bytes(labels::KEY_INFO_HOST_TO_VIEWER), keys.host_to_viewer.span());
  // Wiped before the failure check, so it is cleared on both paths.
  spake2::wipe_bytes(prk.data(), prk.size());
  if (!ok) return io_error(ErrorKind::Other, "hkdf");
  return keys;
}

Result<std::pair<SendHalf, RecvHalf>> handshake(Stream& stream, bool is_host, std::string_view secret,
                                                std::string_view host_device_id) {
  crypto_init::ensure();
  auto own = stream.duplicate();
  if (!own) return std::unexpected(std::move(own.error()));
  Stream& io = **own;

  const std::string id_b = host_identity(host_device_id);
  // Both sides pass the viewer label as id_a and the host label as id_b whatever their role, so
  // the identities match only when both used the same host device ID.
  auto exchange = spake2::Exchange::start(is_host ? spake2::Side::B : spake2::Side::A, as_bytes(secret),
                                          labels::VIEWER_IDENTITY, id_b);
  if (!exchange) return std::unexpected(std::move(exchange.error()));

  // Both sides write before reading, so two sides that start together never wait on each other.
  if (auto sent = wire::write_frame(io, exchange->message()); !sent)
    return std::unexpected(std::move(sent.error()));
  auto peer = wire::read_frame(io);
  if (!peer) return std::unexpected(std::move(peer.error()));
  // finish refuses a message carrying this side's own side byte, so two hosts or two viewers
  // cannot pair.
  auto session = exchange->finish(*peer);
  if (!session) return std::unexpected(std::move(session.error()));

  auto keys = derive_keys(*session);
  if (!keys) return std::unexpected(std::move(keys.error()));

  auto for_send = stream.duplicate();
  if (!for_send) return std::unexpected(std::move(for_send.error()));
  auto for_recv = stream.duplicate();
  if (!for_recv) return std::unexpected(std::move(for_recv.error()));
  // Closes the handshake's duplicate; the halves keep their own.
  own->reset();
  // Crossed per role, so the host's send key is the viewer's receive key and the other way round.
  const spake2::Key& send_key = is_host ? keys->host_to_viewer : keys->viewer_to_host;
  const spake2::Key& recv_key = is_host ? keys->viewer_to_host : keys->host_to_viewer;
  return std::pair<SendHalf, RecvHalf>(SendHalf(std::move(*for_send), send_key),
                                       RecvHalf(std::move(*for_recv), recv_key));
}

Result<void> send(SendHalf& half, const Message& message) {
  // One buffer, written with one call: the length prefix, the body encrypted in place, the tag.
  const std::size_t plain_len = wire::encoded_size(message);
  // E.g. a 10-byte encoding gives a 26-byte body (10 plus the 16-byte tag) after the prefix, and
  // 26 is the length the prefix holds.
  std::vector<std::uint8_t> frame(wire::FRAME_PREFIX_LEN + plain_len + TAG_LEN);
  const auto body = std::span(frame).subspan(wire::FRAME_PREFIX_LEN);
  wire::put_frame_prefix(std::span(frame).first<wire::FRAME_PREFIX_LEN>(),
                         static_cast<std::uint32_t>(body.size()));
  wire::encode_into(message, body);
  const auto nonce = nonce_for(half.counter_);
  unsigned long long tag_len = 0;
  // Encrypts in place and writes the tag right after the ciphertext, with no associated data.
  if (crypto_aead_chacha20poly1305_ietf_encrypt_detached(body.data(), body.data() + plain_len, &tag_len,
                                                         body.data(), plain_len, nullptr, 0, nullptr,
                                                         nonce.data(), half.key_.data()) != 0)
    return io_error(ErrorKind::Other, "encryption failed");
  // The number is used up even if the write fails; the half is not used after that.
  ++half.counter_;
  return stream::write_all(*half.stream_, frame);
}

Result<Message> recv(RecvHalf& half) {
  auto frame = half.frames_.next(*half.stream_);
  if (!frame) return std::unexpected(std::move(frame.error()));
  // Decrypted in place in the reader's buffer, and decoded from there.
  const std::span<std::uint8_t> body = *frame;
  const auto nonce = nonce_for(half.counter_);
  // The size test comes first so body.size() - TAG_LEN cannot wrap; a body shorter than a tag
  // counts as a decryption failure.
  if (body.size() < TAG_LEN ||
      crypto_aead_chacha20poly1305_ietf_decrypt_detached(body.data(), nullptr, body.data(), body.size() - TAG_LEN,
                                                         body.data() + body.size() - TAG_LEN, nullptr, 0,
                                                         nonce.data(), half.key_.data()) != 0)
    return io_error(ErrorKind::PermissionDenied, "decryption failed (wrong access code?)");
  // Advanced only after successful decryption, in step with the sender's increment.
  ++half.counter_;
  return wire::decode_message(body.first(body.size() - TAG_LEN));
}

}  // namespace secure
