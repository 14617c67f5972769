// The filter steps that bring PQ and HLG video to SDR for posters and thumbnails.
//
//   filter = (isHDR ? std::string(Poster::toneMapChain) : "") + "scale=480:-2";
#pragma once

#include <string_view>

namespace telvane::Poster {

// Brings PQ and HLG video to SDR; put in front of the scaling step of a filter chain.
inline constexpr std::string_view toneMapChain =
    "zscale=t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,tonemap=tonemap=hable:desat=0,zscale=t=bt709:m=bt709:r=tv,";

}  // namespace telvane::Poster
