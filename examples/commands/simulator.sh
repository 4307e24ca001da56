build/default/sim/qkscan-sim examples/scenarios/person-types-quit.json
build/default/sim/qkscan-sim --text examples/scenarios/clean-scan.json
