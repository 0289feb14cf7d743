/*
 * Turns a picture's text source into pixels and the pixels into file bytes. Draw reads the source
 * line by line and paints onto the Canvas through small shape helpers, which all end in Put, where
 * clipping happens. Later commands paint over earlier ones, so their order matters. EncodeBmp and
 * EncodePng take a drawn canvas and build the whole file in memory; the PNG side adds its own
 * checksums and an uncompressed zlib stream. Scaled goes between drawing and encoding when a
 * larger picture is wanted.
 */
#include "tool/picture.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <map>
#include <sstream>

namespace kivpic {

namespace {

// Bounds both the canvas and the numbers of a command: the parser in Draw takes -1024 to 4096, so
// shapes may start left of or above the canvas or run past it, while the arithmetic on them stays
// small.
constexpr int kMaxSide = 1024;
// Serves as the background that "size" fills in and as the one colour EncodePng makes transparent,
// so the two must stay the same value.
constexpr std::uint32_t kWhite = 0xFFFFFF;

// 5x7 dots a glyph, rows from the top, bit 4 the leftmost dot.
const std::map<char, std::array<std::uint8_t, 7>>& Font() {
  // Built at the first call and kept. A character missing here, lower case included, makes Text
  // fail and with it the whole picture.
  static const std::map<char, std::array<std::uint8_t, 7>> font = {
      {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
      {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
      {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
      {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}}, {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
      {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}}, {'D', {0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E}},
      {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}}, {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
      {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}}, {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
      {'N', {0x11, 0x19, 0x15, 0x13, 0x11, 0x11, 0x11}}, {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
      {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
      {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}}, {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}},
      {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}}, {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
      {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}}, {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
  };
  return font;
}

// The only place the shapes write pixels. Points off the canvas are dropped silently, so no caller
// has to clip, and a shape that hangs over an edge is just cut.
void Put(Canvas* c, int x, int y, std::uint32_t color) {
  if (x < 0 || y < 0 || x >= c->width || y >= c->height) return;
  c->pixels[static_cast<size_t>(y) * c->width + x] = color;
}

// The far edges are exclusive: x 10 and w 20 paint columns 10 to 29. A zero or negative w or h
// paints nothing.
void FillRect(Canvas* c, int x, int y, int w, int h, std::uint32_t color) {
  for (int j = y; j < y + h; ++j) {
    for (int i = x; i < x + w; ++i) Put(c, i, j, color);
  }
}

// Paints the points whose squared distance from the centre is at most r * r, which needs no square
// root. Radius 0 gives the single centre pixel, a negative radius nothing.
void Disc(Canvas* c, int cx, int cy, int r, std::uint32_t color) {
  for (int j = cy - r; j <= cy + r; ++j) {
    for (int i = cx - r; i <= cx + r; ++i) {
      if ((i - cx) * (i - cx) + (j - cy) * (j - cy) <= r * r) Put(c, i, j, color);
    }
  }
}

// Stamps a disc at each step along the longer axis, so neither coordinate moves more than one
// pixel between stamps and the line has no gaps. From (0,0) to (10,4) there are 10 steps, and step
// 5 lands on (5,2). Both ends are included and come out round.
void Line(Canvas* c, int x0, int y0, int x1, int y1, int t, std::uint32_t color) {
  const int steps = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
  for (int s = 0; s <= steps; ++s) {
    // A line whose ends coincide has zero steps; the test avoids dividing by zero and leaves one
    // dot.
    const double f = steps == 0 ? 0.0 : static_cast<double>(s) / steps;
    const int x = static_cast<int>(std::lround(x0 + f * (x1 - x0)));
    const int y = static_cast<int>(std::lround(y0 + f * (y1 - y0)));
    // Integer division: a thickness of 1 gives radius 0, a line one pixel wide, and 3 gives radius
    // 1.
    Disc(c, x, y, t / 2, color);
  }
}

// On an unknown character it returns false at once, with the letters before it already painted.
bool Text(Canvas* c, int x, int y, int scale, std::uint32_t color, const std::string& word) {
  for (size_t k = 0; k < word.size(); ++k) {
    const auto it = Font().find(word[k]);
    if (it == Font().end()) return false;
    for (int row = 0; row < 7; ++row) {
      for (int col = 0; col < 5; ++col) {
        // Column 0 tests bit 4 and column 4 tests bit 0, in step with the font's leftmost-dot
        // rule.
        if ((it->second[static_cast<size_t>(row)] & (0x10 >> col)) == 0) continue;
        // A letter takes 6 dot columns, five of its own and one blank: at scale 3 the third letter
        // (k = 2) starts 36 pixels right of x.
        FillRect(c, x + static_cast<int>(k) * 6 * scale + col * scale, y + row * scale, scale, scale, color);
      }
    }
  }
  return true;
}

bool Color(const std::string& text, std::uint32_t* color) {
  // Exactly six hex digits pass, so the conversion below cannot meet a sign, a prefix or an
  // overflow. On false *color is left alone.
  if (text.size() != 6 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
  *color = static_cast<std::uint32_t>(std::strtoul(text.c_str(), nullptr, 16));
  return true;
}

}  // namespace

// Stops at the first bad line. The canvas then still holds what was drawn before it, so callers
// must go by the return value.
bool Draw(const std::string& source, Canvas* canvas, std::string* error) {
  std::istringstream lines(source);
  std::string line;
  int number = 0;
  *canvas = Canvas{};
  auto fail = [&](const std::string& why) {
    *error = "line " + std::to_string(number) + ": " + why;
    return false;
  };
  while (std::getline(lines, line)) {
    ++number;
    // Cuts the comment before splitting into words. This is why colours are written without a
    // leading '#': everything after it would be lost.
    if (const size_t hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::string command;
    // Blank and comment-only lines are skipped but were counted above, which keeps the numbers in
    // errors true to the source.
    if (!(words >> command)) continue;
    std::vector<std::string> args;
    for (std::string w; words >> w;) args.push_back(w);
    // Parses the first n words as whole decimal numbers and appends them to *out. "12px" fails at
    // the end check, and a number too big for long is returned as the largest or smallest long,
    // which the range check refuses.
    auto ints = [&](size_t n, std::vector<int>* out) {
      if (args.size() < n) return false;
      for (size_t i = 0; i < n; ++i) {
        char* end = nullptr;
        const long v = std::strtol(args[i].c_str(), &end, 10);
        if (*end != '\0' || v < -kMaxSide || v > 4 * kMaxSide) return false;
        out->push_back(static_cast<int>(v));
      }
      return true;
    };
    std::vector<int> v;
    std::uint32_t color = 0;
    if (command == "size") {
      // The order of the tests matters: v[0] and v[1] exist only once ints has succeeded.
      if (args.size() != 2 || !ints(2, &v) || v[0] < 1 || v[1] < 1 || v[0] > kMaxSide || v[1] > kMaxSide) {
        return fail("size takes a width and a height of 1 to 1024");
      }
      canvas->width = v[0];
      canvas->height = v[1];
      // A second "size" starts over: whatever was drawn before is replaced by white.
      canvas->pixels.assign(static_cast<size_t>(v[0]) * v[1], kWhite);
      continue;
    }
    // Width 0 can only mean that no "size" has been seen, since that command refuses sides below
    // 1.
    if (canvas->width == 0) return fail(command + " before size");
    // Matches the common form of n numbers followed by a colour. The exact word count makes
    // surplus words an error rather than ignoring them.
    const auto shaped = [&](size_t n) { return args.size() == n + 1 && ints(n, &v) && Color(args[n], &color); };
    if (command == "rect" && shaped(4)) {
      FillRect(canvas, v[0], v[1], v[2], v[3], color);
    } else if (command == "frame" && shaped(5)) {
      const int t = v[4];
      // Four strips, all inside the rectangle: with x 10, w 20 and t 2 the right one covers
      // columns 28 and 29. The corners are painted twice in the same colour.
      FillRect(canvas, v[0], v[1], v[2], t, color);
      FillRect(canvas, v[0], v[1] + v[3] - t, v[2], t, color);
      FillRect(canvas, v[0], v[1], t, v[3], color);
      FillRect(canvas, v[0] + v[2] - t, v[1], t, v[3], color);
    } else if (command == "disc" && shaped(3)) {
      Disc(canvas, v[0], v[1], v[2], color);
    } else if (command == "line" && shaped(5)) {
      Line(canvas, v[0], v[1], v[2], v[3], v[4], color);
    } else if (command == "text" && args.size() == 5 && ints(3, &v) && Color(args[3], &color)) {
      if (!Text(canvas, v[0], v[1], v[2], color, args[4])) return fail("text has a character the font lacks");
    } else {
      return fail("cannot read \"" + command + "\" with these arguments");
    }
  }
  if (canvas->width == 0) return fail("no size");
  return true;
}

std::vector<std::uint8_t> EncodeBmp(const Canvas& canvas) {
  // BMP rows are padded to a multiple of four bytes: width 5 needs 15 bytes and takes 16, width 4
  // needs 12 and takes 12.
  const std::uint32_t rowBytes = (static_cast<std::uint32_t>(canvas.width) * 3 + 3) & ~3u;
  const std::uint32_t imageBytes = rowBytes * static_cast<std::uint32_t>(canvas.height);
  const std::uint32_t fileBytes = 54 + imageBytes;
  // Zero-filled, so the row padding and the header fields not set below are already right.
  std::vector<std::uint8_t> out(fileBytes, 0);
  auto put16 = [&](size_t at, std::uint32_t v) {
    out[at] = static_cast<std::uint8_t>(v);
    out[at + 1] = static_cast<std::uint8_t>(v >> 8);
  };
  auto put32 = [&](size_t at, std::uint32_t v) {
    put16(at, v & 0xFFFF);
    put16(at + 2, v >> 16);
  };
  out[0] = 'B';
  out[1] = 'M';
  put32(2, fileBytes);
  // The pixels start after the 14-byte file header and the 40-byte information header.
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<std::uint32_t>(canvas.width));
  put32(22, static_cast<std::uint32_t>(canvas.height));
  put16(26, 1);
  put16(28, 24);
  put32(34, imageBytes);
  put32(38, 2835);  // 72 dpi
  put32(42, 2835);
  for (int y = 0; y < canvas.height; ++y) {
    // Bottom-up rows, blue green red.
    size_t at = 54 + static_cast<size_t>(canvas.height - 1 - y) * rowBytes;
    for (int x = 0; x < canvas.width; ++x) {
      const std::uint32_t p = canvas.At(x, y);
      out[at++] = static_cast<std::uint8_t>(p);
      out[at++] = static_cast<std::uint8_t>(p >> 8);
      out[at++] = static_cast<std::uint8_t>(p >> 16);
    }
  }
  return out;
}

namespace {

// The CRC-32 that PNG uses, a byte at a time through a table built at the first call. Inverting on
// entry and exit lets a long input be summed in pieces by passing the previous result as crc.
std::uint32_t Crc32(const std::uint8_t* data, size_t size, std::uint32_t crc = 0) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  crc = ~crc;
  for (size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

void PutBe32(std::vector<std::uint8_t>* out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<std::uint8_t>(v >> shift));
}

// The length counts the data alone, while the checksum covers type and data, hence start is taken
// after the length is written. The array parameter admits four-letter literals; their closing NUL
// is not copied.
void Chunk(std::vector<std::uint8_t>* out, const char (&type)[5], const std::vector<std::uint8_t>& data) {
  PutBe32(out, static_cast<std::uint32_t>(data.size()));
  const size_t start = out->size();
  out->insert(out->end(), type, type + 4);
  out->insert(out->end(), data.begin(), data.end());
  PutBe32(out, Crc32(out->data() + start, out->size() - start));
}

// A zlib stream of stored deflate blocks: the pictures are small, and no
// compressor is needed to keep them so.
std::vector<std::uint8_t> ZlibStored(const std::vector<std::uint8_t>& raw) {
  // The zlib header; read as one big-endian number the two bytes must be a multiple of 31, so
  // neither can be changed alone.
  std::vector<std::uint8_t> z = {0x78, 0x01};
  size_t at = 0;
  // Runs at least once, so empty input still yields a final block. A stored block holds at most
  // 65535 bytes: 100000 bytes become one block of 65535 with flag 0 and one of 34465 with flag 1.
  do {
    const size_t n = std::min<size_t>(raw.size() - at, 0xFFFF);
    z.push_back(at + n == raw.size() ? 1 : 0);
    z.push_back(static_cast<std::uint8_t>(n));
    z.push_back(static_cast<std::uint8_t>(n >> 8));
    // The length is repeated with its bits inverted, low byte first, as the format demands.
    z.push_back(static_cast<std::uint8_t>(~n));
    z.push_back(static_cast<std::uint8_t>(~n >> 8));
    z.insert(z.end(), raw.begin() + static_cast<std::ptrdiff_t>(at), raw.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
  } while (at < raw.size());
  std::uint32_t a = 1;
  std::uint32_t b = 0;
  // Adler-32 over the uncompressed bytes. Both sums stay below 65521, so they fit the 16 bits each
  // gets in the trailer.
  for (const std::uint8_t byte : raw) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  PutBe32(&z, (b << 16) | a);
  return z;
}

}  // namespace

std::vector<std::uint8_t> EncodePng(const Canvas& canvas) {
  std::vector<std::uint8_t> raw;
  raw.reserve(static_cast<size_t>(canvas.height) * (1 + static_cast<size_t>(canvas.width) * 4));
  for (int y = 0; y < canvas.height; ++y) {
    // Each PNG row begins with a filter byte, which is the 1 in the size reserved above.
    raw.push_back(0);  // no filter
    for (int x = 0; x < canvas.width; ++x) {
      const std::uint32_t p = canvas.At(x, y);
      raw.push_back(static_cast<std::uint8_t>(p >> 16));
      raw.push_back(static_cast<std::uint8_t>(p >> 8));
      raw.push_back(static_cast<std::uint8_t>(p));
      // Only exact white is transparent: FFFFFE stays opaque, and a shape drawn in FFFFFF cuts a
      // hole.
      raw.push_back(p == kWhite ? 0 : 0xFF);
    }
  }
  std::vector<std::uint8_t> header;
  PutBe32(&header, static_cast<std::uint32_t>(canvas.width));
  PutBe32(&header, static_cast<std::uint32_t>(canvas.height));
  header.insert(header.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, no filter set, no interlace
  std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Chunk(&out, "IHDR", header);
  Chunk(&out, "IDAT", ZlibStored(raw));
  Chunk(&out, "IEND", {});
  return out;
}

// A factor out of range is clamped, not refused. Integer division picks the source pixel: at
// factor 3, output columns 3 to 5 all read column 1.
Canvas Scaled(const Canvas& canvas, int factor) {
  factor = std::clamp(factor, 1, 16);
  Canvas out;
  out.width = canvas.width * factor;
  out.height = canvas.height * factor;
  out.pixels.resize(static_cast<size_t>(out.width) * out.height);
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      out.pixels[static_cast<size_t>(y) * out.width + x] = canvas.At(x / factor, y / factor);
    }
  }
  return out;
}

}  // namespace kivpic
