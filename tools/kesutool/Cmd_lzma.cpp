// kesutool lzma unpack|pack IN OUT: unpacks or packs one LZMA-Alone file with NCompress.
#include <cstdio>

#include "Commands.h"
#include "codec/NCompress.h"
#include "codec/NCompress_Method_Lzma.h"

int Cmd_lzma(const Args& args)
{
    // The count is tested first, so args[0] is only read when it exists.
    if (args.size() != 3 || (args[0] != "unpack" && args[0] != "pack")) {
        std::fprintf(stderr, "usage: kesutool lzma unpack|pack IN OUT\n");
        return 2;
    }
    NCompress front;
    NCompress_Method_Lzma codec;
    front.SetMethod(&codec, false);
    const bool unpack = args[0] == "unpack";
    // The check above leaves just two verbs, so anything but "unpack" means pack here.
    const bool ok = unpack ? front.Uncompress(args[1], args[2], nullptr) : front.Compress(args[1], args[2]);
    if (!ok) {
        std::fprintf(stderr, "kesutool: couldn't %s '%s' into '%s'\n", args[0].c_str(), args[1].c_str(),
                     args[2].c_str());
        return 1;
    }
    // `front` holds the sizes after the call; the casts make them match %lld on every platform.
    std::printf("%lld -> %lld bytes\n", static_cast<long long>(front.inSize), static_cast<long long>(front.outSize));
    return 0;
}
