#pragma once
// The ".diff2" delta applier of the patch worker: a VCDIFF delta decoded against the work copy of
// a game file (codec/VcdiffDecoder.h does the decoding).
//
// Thread contract: any thread; decodes run one at a time in the process (RunVcdiffDecode waits).
#include <string>

// True when both the source and the delta exist.
bool DeltaInputsExist(const std::string& sourcePath, const std::string& deltaPath);

// Decodes `deltaPath` against `sourcePath` into `outputPath` (which must differ from the source).
// A missing source or delta fails before anything is written. True when the output was decoded;
// on failure nothing is left at `outputPath` beyond what was there.
bool ApplyDeltaPatch(const std::string& sourcePath, const std::string& deltaPath, const std::string& outputPath);
