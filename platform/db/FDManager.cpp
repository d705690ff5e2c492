// Connection and driver definitions read from ini files.
#include "platform/db/DB.h"

namespace ks {

namespace {

using Section = std::vector<std::pair<std::string, std::string>>;

// Sections of an ini file: "[Name]" starts one, "name=value" lines fill it;
// blank lines, comments (";" or "#") and lines before the first section are
// skipped. A value is everything after the first '=', trimmed.
std::map<std::string, Section> ReadIniFile(const std::string& path) {
    TStringList lines;
    try {
        lines.LoadFromFile(path);
    } catch (const EDatabaseError&) {
        throw;
    } catch (const Exception& e) {
        throw EDatabaseError(e.Message());
    }
    std::map<std::string, Section> sections;
    Section* current = nullptr;
    for (const std::string& raw : lines) {
        const std::string line = Trim(raw);
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line.front() == '[' && line.back() == ']') {
            current = &sections[Trim(line.substr(1, line.size() - 2))];
            continue;
        }
        const size_t eq = line.find('=');
        if (!current || eq == std::string::npos) continue;
        current->emplace_back(Trim(line.substr(0, eq)), Trim(line.substr(eq + 1)));
    }
    return sections;
}

// Names of definitions and parameters ignore letter case.
template <class Map>
auto FindSection(Map& map, const std::string& name) -> decltype(map.begin()) {
    for (auto it = map.begin(); it != map.end(); ++it)
        if (SameText(it->first, name)) return it;
    return map.end();
}

const std::string* FindParam(const Section& section, const std::string& name) {
    for (const auto& [key, value] : section)
        if (SameText(key, name)) return &value;
    return nullptr;
}

// Sets a parameter; other lines of the same name (in another letter case)
// go, so that the new value is the only one.
void SetParam(Section& section, const std::string& name, const std::string& value) {
    bool set = false;
    for (auto it = section.begin(); it != section.end();) {
        if (!SameText(it->first, name)) {
            ++it;
        } else if (!set) {
            it->second = value;
            set = true;
            ++it;
        } else {
            it = section.erase(it);
        }
    }
    if (!set) section.emplace_back(name, value);
}

}  // namespace

void TFDManager::LoadConnectionDefFile() {
    std::map<std::string, Section> drivers;
    if (!DriverDefFileName.empty()) drivers = ReadIniFile(DriverDefFileName);
    connectionDefs_ = ReadIniFile(ConnectionDefFileName);
    driverDefs_ = std::move(drivers);
}

bool TFDManager::IsConnectionDef(const std::string& name) const {
    return FindSection(connectionDefs_, name) != connectionDefs_.end();
}

void TFDManager::ModifyConnectionDef(const std::string& name, const TStringList& params) {
    auto it = FindSection(connectionDefs_, name);
    if (it == connectionDefs_.end())
        throw EDatabaseError("Connection definition \"" + name + "\" not found in \"" + ConnectionDefFileName + "\"");
    for (int i = 0; i < params.Count(); ++i) {
        const std::string key = Trim(params.Names(i));
        if (!key.empty()) SetParam(it->second, key, params.ValueFromIndex(i));
    }
}

std::map<std::string, std::string> TFDManager::ResolvedParams(const std::string& connectionDefName) const {
    auto def = FindSection(connectionDefs_, connectionDefName);
    if (def == connectionDefs_.end())
        throw EDatabaseError("Connection definition \"" + connectionDefName + "\" not found in \"" +
                             ConnectionDefFileName + "\"");
    const std::string* driverId = FindParam(def->second, "DriverID");
    if (!driverId || driverId->empty())
        throw EDatabaseError("Connection definition \"" + connectionDefName + "\" names no DriverID");

    std::map<std::string, std::string> merged;
    auto driver = FindSection(driverDefs_, *driverId);
    if (driver != driverDefs_.end()) {
        const std::string* base = FindParam(driver->second, "BaseDriverID");
        if (!base || !SameText(*base, "PG"))
            throw EDatabaseError("Driver \"" + *driverId + "\" in \"" + DriverDefFileName +
                                 "\" must have BaseDriverID=PG");
        for (const auto& [key, value] : driver->second) merged[key] = value;
    } else if (!SameText(*driverId, "PG")) {
        throw EDatabaseError("Driver \"" + *driverId + "\" not found in \"" + DriverDefFileName + "\"");
    }
    // The definition's own parameters win over the driver's; keys that
    // differ only in letter case are one key.
    for (const auto& [key, value] : def->second) {
        for (auto it = merged.begin(); it != merged.end();) {
            if (SameText(it->first, key))
                it = merged.erase(it);
            else
                ++it;
        }
        merged[key] = value;
    }
    return merged;
}

}  // namespace ks
