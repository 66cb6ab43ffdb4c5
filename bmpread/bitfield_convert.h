// Conversion of 16- and 32-bit stored pixels, with or without bit fields, to 24-bit rows.
#ifndef TAVRIN_BMPREAD_BITFIELD_CONVERT_H
#define TAVRIN_BMPREAD_BITFIELD_CONVERT_H

#include <cstdint>

namespace tavrin {

// One colour channel: the masked bits, shifted down to the mask's lowest bit, land in the high
// bits of the output byte; a channel wider than 8 bits keeps its top 8. A mask with holes is
// taken over its whole span, a zero mask gives 0.
struct BitFieldChannel {
    uint32_t mask;
    uint32_t down;
    uint32_t up;
};

// The masks' common forms get loops of their own; every other mask takes the general ones, whose
// vector loops take each channel's mask and shifts from registers, and all of them give the same
// bytes as the scalar general loop would.
enum class BitFieldForm {
    kGeneral,     // any masks, channel by channel
    kFive55,      // 16-bit 5-5-5
    kFive65,      // 16-bit 5-6-5
    kByteFields,  // 32-bit, each mask one whole byte (blue, green, red, unused is the standard)
    kPlaced,      // 32-bit, fewer moves than one a channel (10-10-10 and the like)
};

// kPlaced: each channel goes to a byte of its own in one of three ways, and a byte shuffle puts
// the three in order. A channel whose bits lie in the pixel's low 16 goes to byte 0 and one
// whose bits lie in its high 16 to byte 2, both in one multiply of the two halves, each by its
// own power of two (the product's high half a right shift, its low half a left one); a channel
// already at a whole byte stays there; one more channel is shifted on its own.
struct BitFieldPlaced {
    uint32_t multiply;   // 0 none, 1 the product's high half, 2 its low half
    uint16_t factor[2];  // for the pixel's low and high 16 bits
    uint32_t multiplyKeep;  // the bits the multiplied channels fill
    uint32_t shift;      // 0 none, 1 right, 2 left
    uint32_t shiftBy;
    uint32_t shiftKeep;  // the bits the shifted channel fills
    uint32_t stillKeep;  // the bits of the channels that stay
};

struct BitFieldLayout {
    uint32_t pixelBytes;  // 2 or 4
    BitFieldChannel red, green, blue;
    BitFieldForm form;
    uint32_t redShift, greenShift, blueShift;  // kByteFields: the bit at which each byte starts
    // kByteFields and kPlaced: the byte shuffle of four pixels, blue, green and red of each in
    // turn, then four zero bytes (0x80), made once with the layout.
    uint8_t bytePick[16];
    BitFieldPlaced placed;  // kPlaced
};

// The layout of `bitCount` (16 or 32) bits: the masks red, green, blue when `hasMasks`, else the
// defaults, 5-5-5 for 16 bits and blue, green, red, unused for 32.
BitFieldLayout MakeBitFieldLayout(uint32_t bitCount, bool hasMasks, const uint32_t masks[3]);

// Converts `count` pixels from `source` (pixelBytes each) to blue, green, red at `out`; writes
// exactly 3 * count bytes and reads exactly pixelBytes * count. Takes the fastest loops the
// processor can run.
void ConvertBitFieldPixels(const uint8_t* source, uint8_t* out, uint32_t count,
                           const BitFieldLayout& layout);

// The instruction sets the common forms' loops come in, so that tests can run each of them; all
// give the same bytes.
enum class ConvertPath { kPortable, kSse2, kSsse3, kAvx2 };

// Whether `path` can run on this processor.
bool ConvertPathRuns(ConvertPath path);

// ConvertBitFieldPixels through the loops of `path`, which must run here.
void ConvertBitFieldPixels(const uint8_t* source, uint8_t* out, uint32_t count,
                           const BitFieldLayout& layout, ConvertPath path);

}  // namespace tavrin

#endif  // TAVRIN_BMPREAD_BITFIELD_CONVERT_H
