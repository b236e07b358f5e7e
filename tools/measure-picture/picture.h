// A "measure" reply drawn as a picture: the nodes' fills, borders, images,
// text boxes and the texts' lines at the reply's canvas size. Each text line
// is set at its measured size in the installed face fontconfig matches for
// its measured family, weight and slant, and drawn only inside its measured
// box; an image's place is a light fill crossed corner to corner; a node's
// "cornerRadius" (pixels), when it has one, rounds its fill, border and image.
// The picture shows where things are, not how the app renders them.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

// The PNG bytes of the whole canvas; empty when the reply is no measure reply
// (not {"ok": true, "nodes": [...]}) or the picture could not be encoded.
// summary, when given, receives a few lines on what was drawn.
std::string QBMeasurePicturePng(const nlohmann::json& measureReply, std::string* summary = nullptr);

// The same picture cut to the rectangle [left, right) x [top, bottom), in the
// canvas's pixels, clamped to the canvas; empty also when nothing of the
// rectangle lies on the canvas.
std::string QBMeasurePicturePngCrop(const nlohmann::json& measureReply, double left, double top, double right,
                                    double bottom, std::string* summary = nullptr);
