#pragma once
// The one place where UTF-8 std::string (logic) and QString (Qt) meet, and
// where UTF-8 becomes the WinAnsi code page of the documents' fonts.
#include <QString>

#include <stdexcept>
#include <string>
#include <string_view>

namespace tivoran {

QString to_qstring(const std::string& utf8);
std::string to_utf8(const QString& text);

// A text that the WinAnsi code page cannot hold. The message is Spanish and
// names the character.
class ErrorWinAnsi : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// UTF-8 text as WinAnsi bytes (Windows-1252): Latin-1 plus the 27 letters
// and punctuation of 0x80-0x9F (’ “ ” – — … € Œ …). "\n" passes through;
// any other character, or text that is not UTF-8, throws ErrorWinAnsi.
std::string texto_winansi(std::string_view utf8);

// WinAnsi bytes back to UTF-8 (bytes without a character become U+FFFD).
std::string texto_desde_winansi(std::string_view winansi);

// The Unicode character of a WinAnsi byte; 0 for the five bytes without one.
char32_t unicode_de_winansi(unsigned char byte);

}  // namespace tivoran
