#pragma once

#include <boost/json/object.hpp>

#include <string>
#include <vector>

class EngineStandin;

namespace standin {
struct StandinMix;
}

/// What the stand-in engine answers on its own, and what it pushes: the link's reads, the ten
/// tracked actions, guest registration, and a sample of every event the client routes.
namespace standin {

/// The actions the client sends as tracked gestures: the engine applies each request id once.
[[nodiscard]] bool isTrackedAction(const std::string &action);

/// Frames the engine takes without answering them (a note that asks for nothing back).
[[nodiscard]] bool answersNothing(const std::string &action);

/// The mix the engine plays: the content of the small shared mix fixture, or a bare mix of the same
/// name when that cannot be read.
[[nodiscard]] const boost::json::object &mixContent();

/// Installs the engine's own answers on `engine` (a script for an action still comes first).
void installEngineAnswers(EngineStandin &engine);

/// A "get_mix_status" answer with every block the client reads, for the mix the engine holds and the
/// pools of its lanes.
[[nodiscard]] boost::json::object mixStatusReply(EngineStandin &engine);

/// The content of the mix the engine holds: its name and the transport's position.
[[nodiscard]] boost::json::object liveMixContent(StandinMix &mix);

/// One frame of every event the client routes, in the router's order; the mix view carries
/// `mixContent`.
[[nodiscard]] std::vector<boost::json::object> everyPush(const boost::json::object &mixContent);

} // namespace standin
