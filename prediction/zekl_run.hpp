// The orbit prediction program ZEKL: one run turns the initial elements of
// ZEKINIT.DAT and the observations of ZEKE.DAT into the prediction file
// ZEKL.DAT, locating the eclipses of the Sun by the Earth and by the Moon on
// the way.
//
// The steps, in order: the lunar, solar and zonal-tide tables; the listing
// ZEKL.PRT with the program's banner; the initial elements (epoch moved from
// UTC to TT); the prepared observations of ZEKL.TMP and the run interval;
// the integration of the mean elements into the orbit spans of ZEKL.TUV;
// the eclipse searches by the Earth and by the Moon and their merge into
// SHAD.MOM; the output pass that writes ZEKL.DAT; the approximation pass
// that adds the periodic perturbations to its records.
//
// Files a run leaves: ZEKL.DAT, ZEKL.PRT and (when an eclipse was found)
// SHAD.MOM. ZEKE.DAT is deleted once ZEKL.DAT is complete; the scratch files
// ZEKL.TMP, ZEKL.TUV, SHA.DOL and SHA.DOM are deleted on every way out of
// the run, stops and file errors included.
//
// A missing ZEKINIT.DAT, ZEKE.DAT, STNQAW.KTB or ZEKTH.SEQ ends the run
// before any file is touched (exit code 1).
//
// A run that stops keeps ZEKE.DAT (it can be run again) and every line
// written to ZEKL.PRT, followed by the stop message. Once the output pass
// has begun, a stop also deletes ZEKL.DAT, so that a prediction file is
// there only after a complete run; a stop before it leaves any ZEKL.DAT of
// an earlier run as it was.
#pragma once

namespace slr {

constexpr const char* kPredictionListingName = "ZEKL.PRT";

// What `ZEKL -h` shows.
constexpr const char* kZeklUsage =
    "usage: ZEKL   (no arguments; -h or --help shows this text)\n"
    "Orbit prediction: integrates the mean elements over the span of the\n"
    "prepared observations, finds the eclipses and writes the prediction file.\n"
    "Reads:    ZEKINIT.DAT, ZEKE.DAT (from obsprep), STNQAW.KTB, ZEKTH.SEQ;\n"
    "          optional ZEKPR.SEQ, ZEKTH.DAT, ZEKPR.DAT, MOON.KTB, SOON.KTB,\n"
    "          TIDE.KTB, TiOcSt.KTB, zekchap.dat (from obsprep)\n"
    "Writes:   ZEKL.DAT, SHAD.MOM, the listing ZEKL.PRT\n"
    "Deletes:  ZEKE.DAT and zekchap.dat once ZEKL.DAT is complete\n"
    "Next: ZEKLQAW (or lusfit and thgen first). Run in the working directory of\n"
    "the data; see README.md, \"Running on your own data\".\n";

// The program's main routine (no arguments; throws ProgramStop or FileError
// to end the run, see run_program).
void zekl_main();

}  // namespace slr
