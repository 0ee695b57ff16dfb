// Sentences that name the search's parameters abstractly. The light-curve
// library serves several faces (velkstan-scan's options "--max-points", the
// Python keywords "max_points", the C++ API's fields "grid.maxPoints"); a
// sentence that tells the user which setting to change holds the parameter
// itself, and each face renders it in its own names. Text around the
// parameters is never parsed, so a file name or a value quoted in it stays
// as it was.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velkstan::lightcurve {

/// Every setting a sentence of the library may name.
enum class Parameter {
  Fmin,
  Fmax,
  Df,
  Pmin,
  Pmax,
  Oversample,
  MaxPoints,
  Epoch,
  Peaks,
  Bins,
  Refine,
  Delimiter,
  Permutations,
  Band,       // the band column
  Bands,      // the bands kept
  Multiband,  // the joint search over the bands
  Id,         // the object identifier column
};

/// The name of `p` in one face's words.
using Naming = std::string_view (*)(Parameter);

/// velkstan-scan's option for `p` ("--max-points"). The JSON summary is
/// velkstan-scan's --json whoever makes it (the API and Python return the
/// same text), so its warnings are rendered in these names.
std::string_view optionName(Parameter p);

/// Text and parameters in turn: Sentence(Parameter::Df) + " must be positive".
class Sentence {
 public:
  Sentence() = default;
  Sentence(std::string text) { pieces_.push_back({std::move(text), std::nullopt}); }  // NOLINT: a plain sentence
  Sentence(const char* text) : Sentence(std::string(text)) {}                          // NOLINT
  Sentence(Parameter p) { pieces_.push_back({{}, p}); }                                // NOLINT

  friend Sentence operator+(Sentence s, const std::string& text) { return std::move(s).append({text, std::nullopt}); }
  friend Sentence operator+(Sentence s, const char* text) { return std::move(s).append({text, std::nullopt}); }
  friend Sentence operator+(Sentence s, Parameter p) { return std::move(s).append({{}, p}); }
  /// Text in front, as a curve's name is put before a sentence about it.
  friend Sentence operator+(std::string_view text, const Sentence& s) {
    Sentence out{std::string(text)};
    out.pieces_.insert(out.pieces_.end(), s.pieces_.begin(), s.pieces_.end());
    return out;
  }

  /// The sentence with each parameter named by `name`.
  std::string render(Naming name) const {
    std::string out;
    for (const Piece& p : pieces_) out += p.parameter ? std::string(name(*p.parameter)) : p.text;
    return out;
  }

  struct Piece {
    std::string text;                    // when `parameter` is empty
    std::optional<Parameter> parameter;
  };
  const std::vector<Piece>& pieces() const { return pieces_; }

 private:
  Sentence&& append(Piece p) && {
    pieces_.push_back(std::move(p));
    return std::move(*this);
  }
  std::vector<Piece> pieces_;
};

}  // namespace velkstan::lightcurve
