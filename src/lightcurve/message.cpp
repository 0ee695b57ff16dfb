/*
 * Maps each parameter to velkstan-scan's wording for it, returning views of string literals that
 * stay valid for the whole program, so that the function can serve as the Naming passed to
 * Sentence::render.
 */
#include "lightcurve/message.hpp"

namespace velkstan::lightcurve {

std::string_view optionName(Parameter p) {
  switch (p) {
    case Parameter::Fmin: return "--fmin";
    case Parameter::Fmax: return "--fmax";
    case Parameter::Df: return "--df";
    case Parameter::Pmin: return "--pmin";
    case Parameter::Pmax: return "--pmax";
    case Parameter::Oversample: return "--oversample";
    case Parameter::MaxPoints: return "--max-points";
    case Parameter::Epoch: return "--epoch";
    case Parameter::Peaks: return "--peaks";
    case Parameter::Bins: return "--bins";
    case Parameter::Refine: return "the refinement factor";  // fixed: velkstan-scan has no option for it
    case Parameter::Delimiter: return "--delimiter";
    case Parameter::Permutations: return "--fap";
    case Parameter::Band: return "--band";
    case Parameter::Bands: return "--bands";
    case Parameter::Multiband: return "--multiband";
    case Parameter::Id: return "--id";
  }
  // Reached only by a value outside the enumerators, as each has its case above.
  return "?";
}

}  // namespace velkstan::lightcurve
