/*
 * Converts text between UTF-8, QString and the one-byte WinAnsi code page. Towards WinAnsi, each
 * UTF-8 character is decoded, checked and looked up, and the first one that fails stops the whole
 * text with ErrorWinAnsi. The way back does not throw on a byte without a character but puts a
 * replacement character there. Both directions read the same table for 0x80-0x9F, so a change to
 * it keeps them in agreement.
 */
#include "core/text.h"

#include <array>
#include <cstdio>

namespace tivoran {

namespace {

// 0x80-0x9F of Windows-1252; 0 where the code page has no character.
constexpr std::array<char32_t, 32> kAltos = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

std::string codigo_u(char32_t cp) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "U+%04X", static_cast<unsigned>(cp));
  return buffer;
}

// The WinAnsi byte of a character, or -1.
int byte_winansi(char32_t cp) {
  // In these ranges the code point and the byte are the same number. 0x7F and 0x80-0x9F are left
  // out because in Unicode they are control characters.
  if (cp == '\n' || (cp >= 0x20 && cp <= 0x7E) || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<int>(cp);
  for (std::size_t i = 0; i < kAltos.size(); ++i) {
    // Zero marks a hole in the table. Without the first test a NUL character would match the hole
    // at index 1 and come out as byte 0x81.
    if (kAltos[i] != 0 && kAltos[i] == cp) return static_cast<int>(0x80 + i);
  }
  return -1;
}

// Three bytes are enough here: the callers' values come from a single byte, the table or U+FFFD,
// all below 0x10000. 0x20AC becomes E2 82 AC.
void agregar_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

QString to_qstring(const std::string& utf8) {
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

std::string to_utf8(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

char32_t unicode_de_winansi(unsigned char byte) {
  if (byte >= 0x80 && byte < 0xA0) return kAltos[byte - 0x80];
  return byte;
}

std::string texto_winansi(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    std::size_t n = 1;
    char32_t cp = lead;
    if (lead >= 0x80) {
      if ((lead & 0xE0) == 0xC0) {
        n = 2;
        cp = lead & 0x1F;
      } else if ((lead & 0xF0) == 0xE0) {
        n = 3;
        cp = lead & 0x0F;
      } else if ((lead & 0xF8) == 0xF0) {
        n = 4;
        cp = lead & 0x07;
      } else {
        n = 0;  // a continuation byte or 0xF8-0xFF cannot start a character
      }
      // The length is checked before the loop, so a character cut off at the end of the text is
      // refused without reading past it.
      bool valido = n != 0 && i + n <= utf8.size();
      for (std::size_t k = 1; valido && k < n; ++k) {
        const auto c = static_cast<unsigned char>(utf8[i + k]);
        valido = (c & 0xC0) == 0x80;
        cp = (cp << 6) | (c & 0x3F);
      }
      // The smallest value that needs n bytes. It refuses overlong forms: C1 81 would decode to
      // 0x41, which must be written as the single byte 41.
      const char32_t minimo = n == 2 ? 0x80 : n == 3 ? 0x800 : 0x10000;
      if (!valido || cp < minimo || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        throw ErrorWinAnsi("No se puede imprimir un texto del documento: no es UTF-8 válido.");
      }
    }
    const int byte = byte_winansi(cp);
    // A control character is named by its code alone, since it would be invisible or would upset
    // the message if quoted.
    if (byte < 0) {
      const std::string nombre = (cp < 0x20 || (cp >= 0x7F && cp < 0xA0))
                                     ? "el carácter de control " + codigo_u(cp)
                                     : "el carácter «" + std::string(utf8.substr(i, n)) + "» (" + codigo_u(cp) + ")";
      throw ErrorWinAnsi("No se puede imprimir «" + std::string(utf8) + "» en el PDF: " + nombre +
                         " no está en las fuentes del documento.");
    }
    out.push_back(static_cast<char>(byte));
    i += n;
  }
  return out;
}

std::string texto_desde_winansi(std::string_view winansi) {
  std::string out;
  out.reserve(winansi.size() * 2);
  for (char c : winansi) {
    const char32_t cp = unicode_de_winansi(static_cast<unsigned char>(c));
    // Byte 0 also gives 0 here, so it becomes U+FFFD like the holes of the table.
    agregar_utf8(out, cp == 0 ? char32_t{0xFFFD} : cp);
  }
  return out;
}

}  // namespace tivoran
