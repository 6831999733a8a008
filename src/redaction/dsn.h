#pragma once
// The crash-report address (DSN): "https://<public key>@<host>[:<port>]/<project id>".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace chimewell {

struct Dsn {
    std::string text; // the address as given
    std::string scheme; // lower case
    std::string public_key;
    std::string host;
    std::optional<uint16_t> port;
    std::string project_id;

    // Where envelopes are posted: the service's ingestion endpoint for the project.
    std::string envelope_url() const;
};

// Parses an address; none when it is not a crash-report address. Reports travel over HTTPS; plain
// HTTP is accepted only for a loopback host, where nothing crosses the network.
std::optional<Dsn> parse_dsn(std::string_view text);

}
