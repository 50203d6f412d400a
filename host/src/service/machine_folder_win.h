#pragma once
// The installer's care of the machine data folder: made or reset so that only SYSTEM and the
// administrators can reach what is inside, and given the user's settings once.
namespace service {

// Every failure is ignored: the service then starts with what the folder holds, or a new identity.
void prepare_machine_folder();

}  // namespace service
