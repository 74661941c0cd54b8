// ASCII base-85 encoding of the PDF writer's image data.
#pragma once

#include <cstdint>

class Writer;

// Encodes n bytes: each whole group of four (first byte most significant) as
// "z" when it is zero, else five characters '!' + the base-85 digits; a final
// partial group of m bytes (1..3) as the first m + 1 characters of its
// zero-padded group. Returns the characters written to out (at most
// 5 x (n + 3) / 4).
uint32_t Ascii85Encode(const uint8_t* bytes, uint32_t n, char* out);

// The same by a chosen way: a plain loop for any processor, or sixteen
// groups at a time in 512-bit vectors where the processor has the byte
// permutes. Both give the same characters.
enum class Ascii85Path : uint8_t { kPlain, kVector };
bool Ascii85PathAvailable(Ascii85Path path);
Ascii85Path Ascii85PathBest();
uint32_t Ascii85Encode(const uint8_t* bytes, uint32_t n, char* out, Ascii85Path path);

// Collects bytes and writes their characters to the Writer in chunks: the
// whole groups pending after each Put (at most kChunk bytes at a time) form
// a chunk, and CR LF follows a chunk once a line holds 81 characters or
// more. A Put only marks where its chunks end: the bytes are held and
// encoded, chunk by chunk, when kHeld bytes are held or at Finish, out of
// the way of the stores that just put them there.
class Ascii85Stream {
 public:
  static constexpr uint32_t kChunk = 2856;
  // Held bytes encode to one write of about 77,000 characters, which the
  // system takes at a lower cost per byte than several smaller ones.
  static constexpr uint32_t kHeld = 61440;
  static_assert(kHeld + kChunk <= 65535, "chunk ends are 16-bit offsets");

  void Start(Writer& target);
  bool Put(const uint8_t* bytes, uint32_t n);
  // Encodes what is held and pending, the last bytes as the final
  // (partial) group.
  bool Finish();
  // Characters written since Start, line breaks included; complete after
  // Finish.
  uint32_t Characters() const { return characters; }

 private:
  // Marks the chunk of the count bytes (whole groups) after the held ones.
  void Chunk(uint32_t count) {
    held += count;
    chunkEnds[chunkCount++] = static_cast<uint16_t>(held);
  }
  // Encodes and writes the held bytes with their line breaks.
  bool EncodeHeld();

  Writer* writer = nullptr;
  uint32_t held = 0;          // bytes in chunks, not yet encoded
  uint32_t pendingCount = 0;  // bytes in pending, the held ones first
  uint32_t lineChars = 0;
  uint32_t characters = 0;
  uint32_t chunkCount = 0;
  uint8_t pending[kHeld + kChunk];
  // Where the held chunks end, as offsets into pending: a chunk holds at
  // least one group.
  uint16_t chunkEnds[(kHeld + kChunk) / 4];
  // Every chunk's characters and a line break after each.
  char encoded[(kHeld + kChunk) / 4 * 5 + (kHeld + kChunk) / 4 * 2 + 8];
};
