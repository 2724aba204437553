-- Shared by both phases of scripts/real-daw-check.sh (run by ardour7-lua, not by hand).
-- Globals set by the caller: OUT (output folder), URI (plug-in URI).

function start_engine ()
	ARDOUR.config ():set_hide_dummy_backend (false)
	local backend = AudioEngine:set_backend ("None (Dummy)", "", "")
	assert (backend and not backend:isnil (), "no dummy backend")
	AudioEngine:set_device_name ("Sine Wave")
	AudioEngine:set_sample_rate (48000)
	AudioEngine:set_buffer_size (128)
	assert (AudioEngine:start (false) == 0, "the dummy backend did not start")
end

function find_plugin (session)
	for route in session:get_tracks ():iter () do
		local i = 0
		while true do
			local proc = route:nth_plugin (i)
			if proc:isnil () then break end
			local insert = proc:to_insert ()
			if not insert:isnil () and insert:plugin (0):unique_id () == URI then
				return route:to_track (), proc
			end
			i = i + 1
		end
	end
	error ("no track with the plug-in")
end

-- Ardour's controls of the plug-in's parameters, by parameter ID.
function controls (proc)
	local result, count = {}, 0
	local auto = proc:to_automatable ()
	for param in auto:all_automatable_params ():iter () do
		local c = auto:automation_control (param, false)
		local id = c:name ():match ("^property%-.*:([%w_]+)$")
		if id then
			result[id] = c
			count = count + 1
		end
	end
	return result, count
end

function dump_values (proc, file)
	local cs, count = controls (proc)
	local f = assert (io.open (OUT .. "/" .. file, "w"))
	for id, c in pairs (cs) do f:write (id, "\t", string.format ("%.6g", c:get_value ()), "\n") end
	f:close ()
	return count
end

function read_channel (region, chan, pos, n)
	local mem = ARDOUR.DSP.DspShm (n)
	region:to_audioregion ():to_readable ():read (mem:to_float (0), pos, n, chan)
	return mem:to_float (0):array ()
end

-- Upward zero crossings of a channel, in samples (linearly interpolated).
local function upward_crossings (t, n, offset)
	local result = {}
	for i = 2, n do
		if t[i - 1] < 0 and t[i] >= 0 then
			result[#result + 1] = offset + (i - 2) + t[i - 1] / (t[i - 1] - t[i])
		end
	end
	return result
end

-- How much later `out` crosses zero upwards than `raw`, averaged over one second. Gain changes
-- (compression, limiting, pan) keep the sign of each sample, so the crossings of the dummy sine
-- survive them exactly, where a correlation would be bent by the compressor's waveshaping.
function measure_delay (raw_region, out_region, max)
	local at, n = 48000, 48000
	local out = upward_crossings (read_channel (out_region, 0, at, n), n, at)
	local raw = upward_crossings (read_channel (raw_region, 0, at - max, n + 2 * max), n + 2 * max, at - max)
	-- A crossing is matched to the nearest one of the raw signal: unambiguous within half a period.
	assert (#raw > 2, "no sine in the recording")
	local period = (raw[#raw] - raw[1]) / (#raw - 1)
	max = math.min (max, math.floor (period / 2) - 1)
	local sum, count = 0, 0
	for _, x in ipairs (out) do
		local nearest
		for _, r in ipairs (raw) do
			if nearest == nil or math.abs (x - r) < math.abs (x - nearest) then nearest = r end
		end
		if nearest and math.abs (x - nearest) <= max then
			sum = sum + (x - nearest)
			count = count + 1
		end
	end
	assert (count > 0, "no zero crossings to compare")
	return math.floor (sum / count + 0.5), count, max
end

function bounce_and_measure (session, track, proc, tag, results)
	local raw
	for r in track:playlist ():region_list ():iter () do raw = r end
	assert (raw, "no recorded region")
	local first = raw:position ():samples ()
	local last = (raw:position () + raw:length ()):samples ()
	local bounced = track:bounce_range (first, last, ARDOUR.InterThreadInfo (), track:main_outs (), false, "bounce-" .. tag, false)
	assert (not bounced:isnil (), "bounce failed")
	local ar, rr = bounced:to_audioregion (), raw:to_audioregion ()
	local delay, crossings, window = measure_delay (raw, bounced, 400)
	local function db (x) return x > 0 and 20 * math.log (x, 10) or -math.huge end
	results:write (string.format ("%s\tlatency\t%d\n", tag, proc:signal_latency ()))
	results:write (string.format ("%s\tdelay\t%d\n", tag, delay))
	results:write (string.format ("%s\tcrossings\t%d\n", tag, crossings))
	results:write (string.format ("%s\twindow\t%d\n", tag, window))
	results:write (string.format ("%s\traw_rms_db\t%.3f\n", tag, db (rr:rms (nil))))
	results:write (string.format ("%s\tout_rms_db\t%.3f\n", tag, db (ar:rms (nil))))
	results:write (string.format ("%s\tout_peak_db\t%.3f\n", tag, db (ar:maximum_amplitude (nil))))
end
