/*
 * Brings a recipe into the ranges the renderer counts on, tells whether it changes anything, and
 * writes it as JSON.
 */
#include "image/edits/recipe.hpp"

#include <algorithm>
#include <cmath>

namespace moxel::image {

namespace {

float clamp_adjustment(float value) { return std::isfinite(value) ? std::clamp(value, -1.0f, 1.0f) : 0.0f; }

std::optional<Crop> normalise_crop(const std::optional<Crop>& crop) {
  if (!crop) return std::nullopt;
  Crop c = *crop;
  // One value that is not finite drops the whole crop.
  if (!std::isfinite(c.x) || !std::isfinite(c.y) || !std::isfinite(c.w) || !std::isfinite(c.h)) return std::nullopt;
  c.w = std::clamp(c.w, 0.02f, 1.0f);
  c.h = std::clamp(c.h, 0.02f, 1.0f);
  // The size is settled first because it limits the position: x 0.9 with w 0.5 moves to x 0.5.
  c.x = std::clamp(c.x, 0.0f, 1.0f - c.w);
  c.y = std::clamp(c.y, 0.0f, 1.0f - c.h);
  // A frame within 0.0005 of the full picture counts as no crop.
  if (c.w >= 0.9995f && c.h >= 0.9995f && c.x <= 0.0005f && c.y <= 0.0005f) return std::nullopt;
  return c;
}

}  // namespace

Recipe normalise_recipe(Recipe recipe) {
  recipe.crop = normalise_crop(recipe.crop);
  for (float* value : {&recipe.brightness, &recipe.contrast, &recipe.saturation, &recipe.warmth, &recipe.tint})
    *value = clamp_adjustment(*value) + 0.0f;  // -0 becomes +0
  recipe.turn &= 3;
  recipe.v = 1;
  return recipe;
}

bool recipe_is_identity(const Recipe& recipe) {
  // Judged on the normalised copy, so a turn of 4 is no edit.
  const Recipe r = normalise_recipe(recipe);
  return !r.crop && r.turn == 0 && !r.flip && !r.mono && r.brightness == 0 && r.contrast == 0 && r.saturation == 0 &&
         r.warmth == 0 && r.tint == 0;
}

// Writes the recipe as given, without normalising it.
std::string recipe_json(const Recipe& recipe) {
  core::JsonWriter w;
  core::write_value(w, recipe);
  return w.take();
}

}  // namespace moxel::image
