#pragma once

// Resolving one list entry to an address of either family.

#include "engine/u_header.h"
#include "platform/ipaddress.h"

#include <string>

// Resolves a list entry; an empty entry leaves `result` as it was. A literal address is taken
// as it is; a name follows the family chosen by setAddressFamily.
void resolveip(const std::string &entry, tipdata &result);

// The family a name is pinged over: none takes the name's first address in the system's order
// (as getaddrinfo gives it); v4 or v6 takes that family alone, and a literal of the other family
// then does not resolve. setAddressFamily is the command line's choice for the whole run (-4,
// -6); setPreferredAddressFamily is the settings' choice, in effect where the command line
// chose none. addressFamily is the one in effect.
void setAddressFamily(platform::IpAddress::Family family);
void setPreferredAddressFamily(platform::IpAddress::Family family);
platform::IpAddress::Family addressFamily();
// The family numbered 4 or 6 (as -4 and -6 give it); none for any other number.
platform::IpAddress::Family familyNumbered(int family);

// An entry that is an address literal as resolveip gives it, without the lock or a lookup:
// dotted IPv4 (digits and dots only), or IPv6 in any form, bare, bracketed or in a web
// address ("http://[2001:db8::1]:8080/x"). An IPv4-mapped IPv6 address gives the IPv4 address
// it holds. Returns false for any other entry.
bool resolveLiteral(const std::string &entry, tipdata &result);
