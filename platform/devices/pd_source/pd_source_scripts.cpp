// Power sources a person can pick by name.

#include "platform/devices/pd_source/pd_source.h"
#include "platform/devices/pd_source/pd_wire.h"

namespace pd_source {

namespace {

// Builds the list afresh on each call. Every block first sets s back to the defaults, so a setting
// such as advert or answer does not carry over into the next script.
std::vector<Script> scripts() {
    std::vector<Script> all;
    Script s;

    s = {};
    s.name = "9 V fixed + PPS 3.3-11 V";
    s.pdos = {fixed_pdo(5000, 3000), fixed_pdo(9000, 2000), pps_apdo(3300, 11000, 3000)};
    all.push_back(s);

    s = {};
    s.name = "5 V only";
    s.pdos = {fixed_pdo(5000, 3000)};
    all.push_back(s);

    s = {};
    s.name = "PPS only 3.3-11 V";
    // The fixed 5 V object still comes first, so a Request for PPS names position 2 here and
    // position 3 in the first script.
    s.pdos = {fixed_pdo(5000, 3000), pps_apdo(3300, 11000, 3000)};
    all.push_back(s);

    s = {};
    s.name = "never answers";
    s.advert = 2;
    s.speaks_pd = false;
    all.push_back(s);

    s = {};
    s.name = "weak 5 V 1.5 A";
    s.advert = 2;
    s.pdos = {fixed_pdo(5000, 1500)};
    all.push_back(s);

    s = {};
    s.name = "rejects requests";
    s.pdos = {fixed_pdo(5000, 3000), fixed_pdo(9000, 2000)};
    s.answer = RequestAnswer::Reject;
    all.push_back(s);

    s = {};
    s.name = "hard reset storm";
    s.pdos = {fixed_pdo(5000, 3000), fixed_pdo(9000, 2000)};
    // Counted down by one in each storm_step.
    s.hard_reset_storm = 5;
    all.push_back(s);

    return all;
}

}  // namespace

// Compares the whole name, case included; without a match it returns false and leaves *script as
// it was.
bool script_named(const std::string& name, Script* script) {
    for(const Script& s : scripts()) {
        if(s.name == name) {
            *script = s;
            return true;
        }
    }
    return false;
}

std::vector<std::string> script_names() {
    std::vector<std::string> names;
    for(const Script& s : scripts()) names.push_back(s.name);
    return names;
}

}  // namespace pd_source
