// The theory table generator thgen: adds the lunisolar corrections fitted by
// lusfit to the records of the prediction file ZEKL.DAT.
//
// The steps, in order: the initial elements of ZEKINIT.DAT (epoch moved
// from UTC to TT); the fit rate matrix; the series coefficient tables of the
// elements; the lunisolar term tables of LUS.KTB into ZeklAdTh.Tmp; the
// merge of the polynomial fits of Approx.Dif with the term tables into the
// correction terms of ZEKlAdTh.Dat (with a warning, once per entry, when
// the rest the fits stand for is larger than the function itself: the
// fitted-term lines of LUS.KTB do not serve the data); the integration of the orbit across the
// fitted intervals into ZEKL.TUV; the correction of ZEKL.DAT, written whole
// under a temporary name and renamed over the old file when complete.
//
// Files a run leaves: ZEKL.DAT with fields 4 and 5 of its prediction records
// corrected (rejected points included, shadow records untouched), and
// ZEKL.THG, which names that ZEKL.DAT by a fingerprint of its bytes: a
// second thgen on the same file refuses (the corrections would be added
// twice), also after the orbit improvement has marked rejected points in it
// (a rejected point's station field counts as the station it marks), while
// a new ZEKL.DAT of ZEKL, or any other change of a byte, gives another
// fingerprint. Approx.Dif
// is consumed: it is deleted once ZEKL.DAT is corrected, so each run needs a
// fresh lusfit run, and a run that stops keeps it for a second attempt. The
// scratch files ZeklAdTh.Tmp, ZEKlAdTh.Dat, p.tmp, adt.tmp, Zekl.Tab and
// ZEKL.TUV are deleted on every way out of the run.
//
// A run that does not finish leaves ZEKL.DAT as it was: missing ZEKINIT.DAT,
// ZEKL.DAT, Approx.Dif, LUS.KTB or ZEKTH.SEQ (checked before any work; exit
// code 1), term tables that do not belong to the functions of Approx.Dif, a
// ZEKTH.SEQ without terms to integrate the orbit with, an interval of more correction terms than the
// table holds (stops, exit code 2), a ZEKL.DAT that already holds the
// corrections (stop, exit code 2).
#pragma once

#include "earth_models/orbit_integration.hpp"
#include "record_files/console.hpp"
#include "theory_tables/fit_correction_merge.hpp"

namespace slr {

constexpr const char* kLunisolarFunctionTableName = "LUS.KTB";
constexpr const char* kLunisolarTermTableFileName = "ZeklAdTh.Tmp";
constexpr const char* kSecondOrbitSpanCopyName = "Zekl.Tab";
// The mark of a corrected ZEKL.DAT (its fingerprint).
constexpr const char* kCorrectionMarkName = "ZEKL.THG";
// The second line of the refusal of a ZEKL.DAT already corrected: a fresh
// one takes the whole chain, since ZEKL deletes the ZEKE.DAT it reads.
constexpr const char* kRecorrectionChainHint =
    "for a fresh ZEKL.DAT run obsprep (ZEKL deleted its ZEKE.DAT), ZEKL and lusfit again, then thgen";

// True when ZEKL.THG names the ZEKL.DAT of the working directory: it holds
// the corrections of a thgen run already.
bool corrections_already_applied();

// Fit rate matrix from the parameter vector in use and the table Y, with
// q = 1/(1 - Z(40)): column 1 = (Z(42), Z(43), Z(44)); for j = 1..3
//   M(1, j+1) = q Y(22, j) + q Z(42) Y(28, j)
//   M(2, j+1) = q Z(45) Y(22, j) + Z(42) Y(23, j) + q Z(43) Y(28, j)
//   M(3, j+1) = q Z(46) Y(22, j) + Z(42) Y(24, j) + q Z(44) Y(28, j)
void build_fit_rate_matrix(const ParameterVector& Z, const ElementTable& Y, FitRateMatrix& M);

// What `thgen -h` shows.
constexpr const char* kThgenUsage =
    "usage: thgen   (no arguments; -h or --help shows this text)\n"
    "Lunisolar corrections (optional step after lusfit): generates the lunisolar\n"
    "terms and corrects the records of the prediction file in place.\n"
    "Reads:    ZEKINIT.DAT, ZEKL.DAT, Approx.Dif (from lusfit), Lus.Ktb, ZEKTH.SEQ;\n"
    "          optional ZEKPR.SEQ\n"
    "Rewrites: ZEKL.DAT (once per ZEKL run: ZEKL.THG marks it as corrected)\n"
    "Deletes:  Approx.Dif\n"
    "Next: ZEKLQAW. Run in the working directory of the data;\n"
    "see README.md, \"Running on your own data\".\n";

// The program's main routine (no arguments; throws ProgramStop or FileError
// to end the run, see run_program). Screen lines go to `console`.
void thgen_main(Console& console);
void thgen_main();

}  // namespace slr
