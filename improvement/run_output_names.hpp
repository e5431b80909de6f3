// The names one run of ZEKLQAW writes, known once the prediction file is
// scanned (the protocol's name holds the data's dates and the run variant).
#pragma once

#include <cstdint>
#include <vector>

#include "record_files/run_outputs.hpp"

namespace slr {

// Every file a run of `run_variant` over the data days [first_day,
// last_day] may write besides its listing ZEKLQAW.PRT (open already): the
// dated protocol, ZEKLQAW.DAT, ZEKLcoor.qaw and the staging file
// ZEKLQAW.TMP as the variant asks, the scratch file DIF.TMP, ZEKL.DAT
// (marked where it stands: read through a symbolic link, it is refused
// here, not at the first mark after the fit), ZEK.SAT and ZEKINIT.DAT with
// their .BAK and the copies a failed fit writes (.FLN, .FLD).
std::vector<RunOutput> improvement_run_outputs(const double& first_day, const double& last_day,
                                               const std::int16_t& run_variant);

}  // namespace slr
