#!/bin/sh
touch "$E2E_SCRATCH_DIR/completed"
