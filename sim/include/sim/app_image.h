// An app's classes form the main image. Define the registration with
//   SIM_APP_IMAGE { registerClass(...); ... }
// It runs when the stand-in loads, before any initializer of the app or of an
// inserted library, so it must use only the stand-in's functions and literals.
#pragma once

#define SIM_APP_IMAGE extern "C" __attribute__((visibility("default"), used)) void SimRegisterAppImage()
