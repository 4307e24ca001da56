qkscan-record > scans.json            # records for 30 s; --seconds N for longer or shorter
qkscan --self-test < scans.json       # the same recording through qkscan's matcher
