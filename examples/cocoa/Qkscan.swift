import Foundation

/// One line of the helper: {"event": ..., "message": ...}, the members in either order.
struct QkscanMessage: Decodable, Sendable {
    let event: String
    let message: String
}

/// How the helper ended for good.
enum QkscanEnd: Sendable {
    case stopped                     // after stop()
    case permissionRequired(String)  // exit status 2: show the text; start again when the user asks
}

@MainActor
final class Qkscan {
    var onMessage: (QkscanMessage) -> Void = { _ in }  // "ready", "dispatch-date", ...
    var onEnd: (QkscanEnd) -> Void = { _ in }

    private var process: Process?
    private var input: Pipe?          // kept open while listening: its end stops the helper
    private var stopping = false
    private var permissionText = ""
    private var restartPause: UInt64 = 1_000_000_000  // nanoseconds; doubles up to 32 s

    func start() throws {
        guard process == nil else { return }
        guard let url = Bundle.main.url(forAuxiliaryExecutable: "qkscan") else {  // Contents/MacOS
            throw CocoaError(.fileNoSuchFile)
        }
        stopping = false
        let process = Process(), input = Pipe(), output = Pipe()
        process.executableURL = url
        process.standardInput = input
        process.standardOutput = output
        process.terminationHandler = { [weak self] ended in
            let status = ended.terminationStatus
            let byExit = ended.terminationReason == .exit
            Task { @MainActor in self?.ended(status: status, byExit: byExit) }
        }
        try process.run()
        self.process = process
        self.input = input
        let lines = output.fileHandleForReading.bytes.lines
        Task { [weak self] in
            for try await line in lines {
                guard let message = try? JSONDecoder().decode(QkscanMessage.self, from: Data(line.utf8))
                else { continue }  // not a message: ignore it
                self?.received(message)
            }
        }
    }

    /// Ends the input (the helper replays any keys it holds and exits 0); SIGTERM if it has not
    /// ended after two seconds.
    func stop() {
        stopping = true
        guard process != nil else { onEnd(.stopped); return }  // stopped while waiting to restart
        try? input?.fileHandleForWriting.close()
        Task { [weak self] in
            try? await Task.sleep(nanoseconds: 2_000_000_000)
            if let process = self?.process, process.isRunning { process.terminate() }
        }
    }

    private func received(_ message: QkscanMessage) {
        switch message.event {
        case "ready": restartPause = 1_000_000_000  // it runs: the next failure starts afresh
        case "permission-required": permissionText = message.message
        default: break  // "dispatch-date" and events of later versions go to onMessage as they are
        }
        onMessage(message)
    }

    private func ended(status: Int32, byExit: Bool) {
        process = nil
        input = nil
        if stopping { onEnd(.stopped); return }
        if byExit && status == 2 { onEnd(.permissionRequired(permissionText)); return }
        let pause = restartPause
        restartPause = min(restartPause * 2, 32_000_000_000)
        Task { [weak self] in
            try? await Task.sleep(nanoseconds: pause)
            guard let self, !self.stopping else { return }
            try? self.start()
        }
    }
}
