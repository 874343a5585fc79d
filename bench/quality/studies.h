// SPDX-License-Identifier: BSD-2-Clause
// The benchmark's studies beyond one module x scene: photographs (a case per
// photograph x module x colour model x light), photographs in motion, the
// flicker of a still noisy scene under damping, and the illuminant step; and
// the summaries over groups of cases.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "photos.h"
#include "run.h"

namespace vexnar::quality {

// The run's plan (geometry, modules, modes, thresholds; its scenes unused)
// and what the studies add.
struct StudyPlan : Plan {
    std::vector<Photo> photos;
    std::vector<ColourModel> colours{ColourModel::kOwn, ColourModel::kCameraLike};
    std::vector<Light> lights = light_list();
    bool still = false, motion = false, flicker = false, step = false;
    int temporal_frames = 20;  // the temporal mode's frames on a still photograph
    int motion_frames = 60;
    std::string step_lens;  // folder of cal_3000.csv and cal_6000.csv
};

// Photographs, each case a row: scene "photos", variant "colour/light/photograph".
std::vector<Row> run_photos(const StudyPlan &plan);
// Pans and walks over the photographs at the base light: scenes "pan-photo"
// and "walk-photo", variant "colour/photograph". Modes 0 and 1 score their
// worst frame, the temporal mode its last.
std::vector<Row> run_motion(const StudyPlan &plan);
// The still noisy patches (scene "noise") over 30 frames of fresh noise:
// scene "flicker-<damping>", max_pct the largest and rms_pct the mean change
// of an inner mesh node's R/G or B/G from one frame's output to the next, %.
std::vector<Row> run_flicker(const StudyPlan &plan);
// The illuminant step on the still grey card, closed loop: scene
// "step-<damping>", max_pct the frames until 90 % of the step is done and
// stays done, rms_pct the grey card's worst corner 30 frames after the step, %.
std::vector<Row> run_step(const StudyPlan &plan);

// The keys a row counts under: its group, its scene and the scene with each
// leading part of its variant ("photos/own", "photos/own/base").
std::vector<std::string> summary_keys(const Row &r);
std::vector<Summary> summarise(const std::vector<Row> &rows);
// The nearest-rank quantile q of the values (0 < q <= 1).
double nearest_rank(std::vector<double> v, double q);

void print_summaries(std::ostream &os, const std::vector<Summary> &s);
void print_studies(std::ostream &os, const std::vector<Row> &rows);

}  // namespace vexnar::quality
