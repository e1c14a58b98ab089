#pragma once
// The network host list in an address box: the computers of the network, first selected.
class AddressBox;

// FillHostList on box, asking the main server endpoint's LAN group.
void FillHostList(AddressBox& box);
