#pragma once
// The network host list in an address box: the computers of the network, first selected.
class AddressBox;
class qrSocket;

// FillHostList on box, asking the endpoint's LAN group (the main server's).
void FillHostList(AddressBox& box, qrSocket& endpoint);
