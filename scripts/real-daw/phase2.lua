-- Phase 2, in a fresh process: the saved session reopened, what Ardour shows, a new bounce.
start_engine ()
local s = load_session (OUT .. "/session", "dawcheck")
assert (s, "load_session failed")
local track, proc = find_plugin (s)

ARDOUR.LuaAPI.usleep (1000000)
local count = dump_values (proc, "ardour-after-reload.tsv")

local results = assert (io.open (OUT .. "/results.tsv", "a"))
results:write (string.format ("after\tparameters\t%d\n", count))
bounce_and_measure (s, track, proc, "after", results)
results:close ()

close_session ()
print ("phase2 done")
