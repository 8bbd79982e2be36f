// The relay diagnostics page's script: opens and closes the settings lists, keeps the request forms' fields
// enabled as their choice needs, and carries the choices of the client-register forms into the forms that
// submit them through "rd-proxy". Shows results in the page, never in a dialog: a form sent through
// "rd-proxy" is answered in the status box at the top, with the path asked and the answer's status, so that
// the page (and a way to the next request) stays.
"use strict";

function toggle_visibility(id) {
    var section = document.getElementById(id);
    if (!section) return;
    var body = section.querySelector(".settingsectionbody");
    var control = section.querySelector(".togglecontrol");
    if (!body) return;
    var hidden = body.style.display === "none";
    body.style.display = hidden ? "block" : "none";
    if (control) control.textContent = (hidden ? "- " : "+ ") + control.textContent.substring(2);
}

function rdStatus(text, failed) {
    var status = document.getElementById("rdstatus");
    if (!status) {
        status = document.createElement("div");
        status.id = "rdstatus";
        document.body.insertBefore(status, document.body.firstChild);
    }
    status.className = failed ? "status failed" : "status";
    status.textContent = text;
    return status;
}

// The text of an answer body, markup dropped and blank runs joined, for the status box.
function rdAnswerText(body) {
    var holder = document.createElement("div");
    holder.innerHTML = body;
    return (holder.textContent || "").replace(/\s+/g, " ").trim();
}

// A form whose action is "rd-proxy" sends its enabled fields as the query of a GET there; its answer (the
// relay's own answer for the path in "RequestUrl") goes into the status box.
function rdSendThroughProxy(form) {
    var query = new URLSearchParams();
    for (var i = 0; i < form.elements.length; ++i) {
        var field = form.elements[i];
        if (!field.name || field.disabled || field.type === "submit" || field.type === "button") continue;
        if ((field.type === "radio" || field.type === "checkbox") && !field.checked) continue;
        query.append(field.name, field.value);
    }
    var target = new URL(form.getAttribute("action"), window.location.href);
    target.search = query.toString();
    var path = query.get("RequestUrl") || "/";
    var status = rdStatus("Asking " + path + "...");
    status.setAttribute("data-request", target.href);
    window.scrollTo(0, 0);
    fetch(target.href, { method: "GET", credentials: "same-origin" })
        .then(function (response) {
            return response.text().then(function (body) {
                var text = rdAnswerText(body);
                rdStatus(path + " answered " + response.status + (text ? ": " + text : " with nothing"), !response.ok);
            });
        })
        .catch(function (failure) { rdStatus(path + " could not be asked: " + failure.message, true); });
}

document.addEventListener("submit", function (event) {
    var form = event.target;
    var action = form.getAttribute("action") || "";
    if (!/(^|\/)rd-proxy$/.test(action)) return;
    event.preventDefault();
    rdSendThroughProxy(form);
});

// The page's own path from the server root ("/rd", "/RelayDiagnostics", ...), without query.
function rdPagePath() {
    return window.location.pathname;
}

function queryChannelEmptyQueues() {
    rdStatus("Emptying the query queues...");
    fetch(new URL("../../cleanQC", window.location.href).href, { method: "POST", credentials: "same-origin" })
        .then(function (response) {
            return response.text().then(function (text) {
                if (!response.ok) throw new Error("status " + response.status);
                rdStatus(text.replace(/<[^>]*>/g, ""));
                // A fresh GET of the page shows the emptied queues (never a repeated login post).
                window.location.replace(rdPagePath());
            });
        })
        .catch(function (failure) { rdStatus("Emptying the query queues failed: " + failure.message); });
}

function setDisabled(form, names, disabled) {
    names.forEach(function (name) {
        var field = form.elements[name];
        if (field) field.disabled = disabled;
    });
}

function disableCRCandRequest(form) { setDisabled(form, ["version", "useCRC"], true); }
function enableCRCandRequest(form) { setDisabled(form, ["version", "useCRC"], false); }

// The gather form submits itself; disabled fields stay out of the request.
function requestGatherSiteRequest(form) { return true; }

function disableSingleComputerFields(form) { setDisabled(form, ["ActionID", "ReportNum1", "ReportNum2"], true); }
function enableSingleComputerAcionIDField(form) {
    setDisabled(form, ["ActionID"], false);
    setDisabled(form, ["ReportNum1", "ReportNum2"], true);
}
function enableSingleComputerResendReportFields(form) {
    setDisabled(form, ["ActionID"], true);
    setDisabled(form, ["ReportNum1", "ReportNum2"], false);
}

function checkedValue(form, name) {
    var choices = form.querySelectorAll("input[name='" + name + "']");
    for (var i = 0; i < choices.length; ++i)
        if (choices[i].checked) return choices[i].value;
    return "";
}

function fieldValue(form, name) {
    var field = form.elements[name];
    return field && !field.disabled ? field.value : "";
}

function singleComputerClientRegisterRequest(form) {
    var choices = document.getElementById("SingleComputerRequestsForm");
    var body = checkedValue(choices, "Body");
    var type = "NotifyClient";
    if (body === "IsDescendant" || body === "FetchCommands") {
        type = body;
        body = "";
    }
    form.elements["RequestType"].value = type;
    form.elements["Body"].value = body;
    form.elements["ComputerID"].value = fieldValue(choices, "ComputerID");
    var argument = "";
    var argument2 = "";
    if (body === "DownloadAvailable") argument = fieldValue(choices, "ActionID");
    if (body === "ResendReport") {
        argument = fieldValue(choices, "ReportNum1");
        argument2 = fieldValue(choices, "ReportNum2");
    }
    form.elements["Argument"].value = argument;
    form.elements["Argument2"].value = argument2;
    return true;
}

function disableAllComputerFields(form) { setDisabled(form, ["ActionID"], true); }
function enableAllComputerDownloadAvailableFields(form) { setDisabled(form, ["ActionID"], false); }

function allComputerClientRegisterRequest(form) {
    var choices = document.getElementById("AllComputerRequestsForm");
    var body = checkedValue(choices, "Body");
    form.elements["Body"].value = body;
    form.elements["Argument"].value = body === "DownloadAvailable" ? fieldValue(choices, "ActionID") : "";
    form.elements["Argument2"].value = "";
    return true;
}

function addRequestDownloadID(form) {
    var query = new URLSearchParams();
    query.set("RequestUrl", "cgi-bin/qvtrennavar/KIVMirrorRequest.exe");
    query.set("ActionID", form.elements["ActionID"].value);
    query.set("UrlID", form.elements["UrlID"].value);
    window.location.href = new URL("../../rd-proxy?" + query.toString(), window.location.href).href;
}
