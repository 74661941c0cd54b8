// Downloaded TrueType fonts: a font file that the rasteriser can load from
// memory, assembled from the header data of a PCL format-15 download (its
// global TrueType tables) and the downloaded characters (glyph data by glyph
// id). Kit-internal.
#pragma once

#include <cstdint>
#include <vector>

#include "kit/kit.h"

namespace kit {

// Builds the font file into font and the glyph id of every character code
// (0 = none) into glyphOfCode. false when the header data do not hold a
// usable TrueType font.
bool AssembleDownloaded(const uint8_t* header, uint32_t length, const DownloadSource& source,
                        std::vector<uint8_t>& font, uint16_t glyphOfCode[256]);

}  // namespace kit
