// The release feed that the update check reads: one small JSON object describing the newest
// release, served over HTTPS at the address the build was configured with.
//
//   {
//     "version": "1.2.0",                      digits and dots, compared part by part
//     "date": "2027-03-01",                    the release day, YYYY-MM-DD
//     "notes": "Plays on two TVs at once.",    plain text, shown as it is
//     "url": "https://telvane.example/1.2.0"   the release page (https), opened in the browser
//   }
//
// Other fields are ignored, so later feeds may add some. Stateless; any thread.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace telvane::UpdateFeed {

struct Release {
    std::string version;
    std::string date;
    std::string notes;
    std::string url;
    bool operator==(const Release&) const = default;
};

// Why a feed could not be read, in a sentence for the user.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The release the feed describes. Throws Error for text that is not JSON, JSON of another
// shape, a version that is not a version number, a date that is not a date, or a release page
// that is not an https address.
Release parse(std::string_view body);

}  // namespace telvane::UpdateFeed
