// The HEVC encoder a re-encode uses: the first one that works on this machine (a GPU encoder
// when there is one, libx265 otherwise), found by a one-frame trial encode.
//
//   const HevcEncoder& encoder = HevcEncoder::detected(tenBit);  // worker thread: may run ffmpeg
//   auto args = encoder.arguments(tenBit, "10M");                 // "-c:v" ... "-tag:v" "hvc1" ...
//
// detected() keeps its answer in the cache folder (HevcEncoderCache) and for the life of the
// process; it is thread-safe.
#pragma once

#include <filesystem>
#include <stop_token>
#include <string>
#include <vector>

namespace telvane {

struct HevcEncoder {
    enum class Kind { videotoolbox, vaapi, nvenc, qsv, x265 };

    Kind kind = Kind::x265;
    std::filesystem::path device;  // the VAAPI render node; empty for the others

    bool operator==(const HevcEncoder&) const = default;

    // ffmpeg's name for it: "hevc_vaapi", "libx265", ...
    std::string name() const;
    // The video arguments of an encode at `bitrate` ("10M"): Main 10 with `tenBit`, 8-bit
    // otherwise, always tagged hvc1.
    std::vector<std::string> arguments(bool tenBit, const std::string& bitrate) const;

    // This platform's encoders in the order they are tried (one VAAPI entry per render node).
    static std::vector<HevcEncoder> candidates();
    static std::vector<HevcEncoder> candidates(const std::filesystem::path& renderNodeFolder);
    // The first of `candidates` whose trial encode with `ffmpeg` succeeds; libx265 when none
    // does. Blocks while the trials run (each is stopped after a few seconds).
    static HevcEncoder detect(const std::filesystem::path& ffmpeg, bool tenBit, const std::vector<HevcEncoder>& candidates,
        std::stop_token stop = {});
    // True when a one-frame encode with this encoder's arguments succeeds.
    bool works(const std::filesystem::path& ffmpeg, bool tenBit, std::stop_token stop = {}) const;

    // detect() with Tools::ffmpeg() and candidates(), once per machine for each bit depth: the
    // answer is kept in $XDG_CACHE_HOME/Telvane/hevc-encoders.json and for the process.
    static HevcEncoder detected(bool tenBit);
    // An encode with the answer of detected() failed: forget it, here and in the cache folder,
    // so the next detected() runs the trials again. True when that answer had been kept from
    // an earlier run (not found by this process's own trials): then trying again may help.
    static bool forget(bool tenBit);
};

}  // namespace telvane
