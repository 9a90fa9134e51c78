/*
 * Tests both input paths before handing all three to RunVcdiffDecode and returns its result
 * unchanged, so a missing input stops short of the decoder.
 */
#include "codec/DeltaPatch.h"

#include "codec/PathUtil.h"
#include "codec/VcdiffDecoder.h"

bool DeltaInputsExist(const std::string& sourcePath, const std::string& deltaPath)
{
    return PathExists(sourcePath) && PathExists(deltaPath);
}

bool ApplyDeltaPatch(const std::string& sourcePath, const std::string& deltaPath, const std::string& outputPath)
{
    if (!DeltaInputsExist(sourcePath, deltaPath))
        return false;
    return RunVcdiffDecode(sourcePath, deltaPath, outputPath);
}
