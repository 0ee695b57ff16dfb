// Text that the pictures and the report are made of: numbers written with a
// fixed rule (std::to_chars, so no locale and the same bytes everywhere) and
// strings escaped for XML and HTML. Knows nothing of SVG elements or layout.
#pragma once

#include <string>
#include <string_view>

namespace velkstan::plot {

/// Appends `value` with exactly `decimals` digits after the point, then drops
/// trailing zeros and a trailing point; -0 is written as 0; a non-finite value
/// or one beyond +-1e9 is clamped to +-1e9 (coordinates never get there).
/// Example: 12.5 with 2 decimals gives "12.5", 3.0 gives "3", -0.001 gives "0".
void appendCoordinate(std::string& out, double value, int decimals = 2);

/// Appends `value` with exactly `decimals` digits after the point, zeros kept:
/// 1.43 with 7 decimals gives "1.4300000". Non-finite values give "nan",
/// "inf" or "-inf".
void appendFixed(std::string& out, double value, int decimals);

/// Appends `value` with `digits` significant digits in the shorter of fixed
/// and scientific notation, trailing zeros dropped (printf's %g rule):
/// 0.69930070 with 7 gives "0.6993007", 1.977318e-3 with 4 gives "0.001977",
/// 3.6e-5 with 4 gives "3.6e-05".
void appendSignificant(std::string& out, double value, int digits);

/// Appends `value` in scientific notation with `decimals` digits after the
/// point: 1.977318e-3 with 3 gives "1.977e-03".
void appendScientific(std::string& out, double value, int decimals);

/// Appends the shortest decimal text that reads back as exactly `value`:
/// 2460000.24052 gives "2460000.24052".
void appendShortest(std::string& out, double value);

/// Appends `text` escaped for XML and HTML character data and attribute
/// values: & < > " ' become entities; bytes that are not valid UTF-8 and
/// control characters other than tab and line feed (which XML 1.0 forbids)
/// become U+FFFD, so a file name from anywhere still makes a well-formed file.
void appendEscaped(std::string& out, std::string_view text);

/// Appends `link` percent-encoded for an href: unreserved characters and '/'
/// are kept, every other byte becomes %XX. "a b/c#1.svg" gives "a%20b/c%231.svg".
void appendPercentEncoded(std::string& out, std::string_view link);

}  // namespace velkstan::plot
