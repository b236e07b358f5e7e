// A "measure" reply drawn as a picture: the nodes' fills, borders, text boxes
// and the texts' lines at the reply's canvas size. Texts are drawn in DejaVu
// Sans at their measured size; the picture shows where things are, not how
// the app renders them.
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
