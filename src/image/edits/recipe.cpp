#include "image/edits/recipe.hpp"

#include <algorithm>
#include <cmath>

namespace moxel::image {

void write_json(core::JsonWriter& w, const Crop& r) {
  w.object().field("x", r.x).field("y", r.y).field("w", r.w).field("h", r.h);
}

void read_json(core::JsonRecordReader& r, Crop& crop) {
  r.name("Crop").field("x", crop.x).field("y", crop.y).field("w", crop.w).field("h", crop.h);
}

void write_json(core::JsonWriter& w, const Recipe& r) {
  w.object()
      .field("v", r.v)
      .field("turn", r.turn)
      .field("flip", r.flip)
      .field("crop", r.crop)
      .field("brightness", r.brightness)
      .field("contrast", r.contrast)
      .field("saturation", r.saturation)
      .field("warmth", r.warmth)
      .field("tint", r.tint)
      .field("mono", r.mono);
}

void read_json(core::JsonRecordReader& r, Recipe& recipe) {
  r.name("Recipe")
      .defaulted("v", recipe.v)
      .defaulted("turn", recipe.turn)
      .defaulted("flip", recipe.flip)
      .defaulted("crop", recipe.crop)
      .defaulted("brightness", recipe.brightness)
      .defaulted("contrast", recipe.contrast)
      .defaulted("saturation", recipe.saturation)
      .defaulted("warmth", recipe.warmth)
      .defaulted("tint", recipe.tint)
      .defaulted("mono", recipe.mono);
}

namespace {

float clamp_adjustment(float value) { return std::isfinite(value) ? std::clamp(value, -1.0f, 1.0f) : 0.0f; }

std::optional<Crop> normalise_crop(const std::optional<Crop>& crop) {
  if (!crop) return std::nullopt;
  Crop c = *crop;
  if (!std::isfinite(c.x) || !std::isfinite(c.y) || !std::isfinite(c.w) || !std::isfinite(c.h)) return std::nullopt;
  c.w = std::clamp(c.w, 0.02f, 1.0f);
  c.h = std::clamp(c.h, 0.02f, 1.0f);
  c.x = std::clamp(c.x, 0.0f, 1.0f - c.w);
  c.y = std::clamp(c.y, 0.0f, 1.0f - c.h);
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
  const Recipe r = normalise_recipe(recipe);
  return !r.crop && r.turn == 0 && !r.flip && !r.mono && r.brightness == 0 && r.contrast == 0 && r.saturation == 0 &&
         r.warmth == 0 && r.tint == 0;
}

std::string recipe_json(const Recipe& recipe) {
  core::JsonWriter w;
  core::write_value(w, recipe);
  return w.take();
}

}  // namespace moxel::image
