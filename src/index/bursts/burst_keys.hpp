// What the library file keeps so that the bursts are found without reading every photo: the shots
// that have another shot of their folder within a second (the only ones a burst can hold), and an
// index that finds, for a shot, the other saves of it (same folder, directory and case-blind stem).
// The index is made of the expressions below: they are part of the file format, and a query that
// should use it must spell them exactly so.
#pragma once

// A burst candidate: a present, visible, dated still that is no duplicate. `row` is NEW, OLD or a
// table's name.
#define MOXEL_BURST_SHOT(row)                                                                     \
  "(" row ".missing = 0 AND " row ".hidden = 0 AND " row ".dup = 0 AND " row ".kind = 0 AND " row \
  ".taken_at "                                                                                    \
  "IS NOT NULL)"

// The directory of a path without the slashes that end it: two saves of one shot share it.
#define MOXEL_BURST_DIRECTORY(path) "rtrim(rtrim(" path ", replace(" path ", '/', '')), '/')"

// The digits that end the stem of a path's file name ("1234" of ".../IMG_1234.JPG"). Lower-casing
// neither makes nor changes a digit, so two names whose stems are equal once lower-cased end in the
// same digits, whatever their case.
#define MOXEL_BURST_STEM_END(path)                                                                            \
  "CASE WHEN instr(substr(" path ", length(rtrim(" path ", replace(" path                                     \
  ", '.', ''))) + 1), '/') = 0 AND length(rtrim(" path ", replace(" path ", '.', ''))) > 0 THEN substr(" path \
  ", 1, length(rtrim(" path ", replace(" path ", '.', ''))) - 1) ELSE " path " END"
#define MOXEL_BURST_STEM_DIGITS(path) \
  "substr(" MOXEL_BURST_STEM_END(path) ", length(rtrim(" MOXEL_BURST_STEM_END(path) ", '0123456789')) + 1)"
