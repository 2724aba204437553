-- Phase 1: a new session with the plug-in on a stereo track, values set through Ardour,
-- 3 s of the dummy sine recorded and bounced through the plug-in, saved.
start_engine ()
local s = create_session (OUT .. "/session", "dawcheck", 48000)
assert (s, "create_session failed")

local tracks = s:new_audio_track (2, 2, nil, 1, "plug", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
local track
for t in tracks:iter () do track = t end
local proc = ARDOUR.LuaAPI.new_plugin (s, URI, ARDOUR.PluginType.LV2, "")
assert (not proc:isnil (), "the plug-in did not load")
assert (track:add_processor_by_index (proc, 0, nil, true) == 0, "adding the plug-in failed")

-- Let the plug-in run (and tell the host its values) for a second.
ARDOUR.LuaAPI.usleep (1000000)
local count = dump_values (proc, "ardour-at-insert.tsv")

local cs = controls (proc)
for id, v in pairs ({ compEnabled = 1, compThreshold = -30, limiterThreshold = -6, outputPan = 0.25 }) do
	assert (cs[id], "no control for " .. id)
	cs[id]:set_value (v, PBD.GroupControlDisposition.NoGroup)
end
ARDOUR.LuaAPI.usleep (500000)
dump_values (proc, "ardour-before-save.tsv")

track:rec_enable_control ():set_value (1, PBD.GroupControlDisposition.NoGroup)
s:maybe_enable_record (false)
s:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep (3000000)
s:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep (1000000)
track:rec_enable_control ():set_value (0, PBD.GroupControlDisposition.NoGroup)

local results = assert (io.open (OUT .. "/results.tsv", "w"))
results:write (string.format ("before\tparameters\t%d\n", count))
bounce_and_measure (s, track, proc, "before", results)
results:close ()

s:save_state ("", false, false, false, false, false)
close_session ()
print ("phase1 done")
