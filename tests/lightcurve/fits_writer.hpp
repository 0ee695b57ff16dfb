// Writes small FITS tables for the tests with CFITSIO itself, so no FITS file
// is downloaded or committed: a primary HDU with no data, then one binary
// table per TableSpec, columns of doubles ('D'), floats ('E'), 32-bit
// integers ('J'), complex numbers ('C', 'M': two numbers per row, the real
// and imaginary parts) or text ("8A"). A path ending in ".gz" is written
// gzip-compressed, as CFITSIO does for such a name.
#pragma once

#include <fitsio.h>

#include <string>
#include <vector>

namespace velkstan::testing {

struct FitsColumn {
  std::string name;
  std::string form;             // "D", "E", "J", "M", "8A", "2D"
  std::vector<double> numbers;  // one per row (per element for a vector column, two per row for a complex one)
};

struct FitsTableSpec {
  std::string extname;  // empty: none
  std::vector<FitsColumn> columns;
  long rows = 0;
};

/// Creates (or replaces) `path`; false when CFITSIO reports an error.
inline bool writeFitsTables(const std::string& path, const std::vector<FitsTableSpec>& tables, bool imageFirst = false) {
  fitsfile* f = nullptr;
  int status = 0;
  const std::string bang = "!" + path;
  fits_create_file(&f, bang.c_str(), &status);
  long axes[2] = {4, 4};
  fits_create_img(f, imageFirst ? SHORT_IMG : 8, imageFirst ? 2 : 0, axes, &status);
  for (const FitsTableSpec& t : tables) {
    std::vector<std::string> names, forms;
    std::vector<char*> ttype, tform;
    for (const FitsColumn& c : t.columns) {
      names.push_back(c.name);
      forms.push_back(c.form);
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
      ttype.push_back(names[i].data());
      tform.push_back(forms[i].data());
    }
    std::string extname = t.extname;
    fits_create_tbl(f, BINARY_TBL, 0, static_cast<int>(names.size()), ttype.data(), tform.data(), nullptr,
                    extname.empty() ? nullptr : extname.data(), &status);
    for (std::size_t c = 0; c < t.columns.size(); ++c) {
      const FitsColumn& col = t.columns[c];
      if (col.form.find('A') != std::string::npos) {
        std::vector<std::string> text(static_cast<std::size_t>(t.rows), "abc");
        std::vector<char*> ptrs;
        for (std::string& s : text) ptrs.push_back(s.data());
        fits_write_col(f, TSTRING, static_cast<int>(c) + 1, 1, 1, t.rows, ptrs.data(), &status);
        continue;
      }
      std::vector<double> values = col.numbers;
      if (!values.empty()) {
        fits_write_col(f, TDOUBLE, static_cast<int>(c) + 1, 1, 1, static_cast<LONGLONG>(values.size()), values.data(),
                       &status);
      }
    }
  }
  fits_close_file(f, &status);
  return status == 0;
}

}  // namespace velkstan::testing
